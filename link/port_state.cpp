#include "link/port_state.h"

namespace lnk {

thread_local port_state port;

}  // namespace lnk
