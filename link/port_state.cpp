#include "link/port_state.h"

namespace lnk {

port_state port;

}  // namespace lnk
