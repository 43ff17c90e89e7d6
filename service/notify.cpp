#include "service/notify.h"

namespace service {

// A first form that has no service manager to tell.
bool notify(std::string_view) { return false; }
int64_t watchdog_usec() { return 0; }

}  // namespace service
