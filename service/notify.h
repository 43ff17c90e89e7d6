// The service manager's notifications (systemd's protocol): readiness,
// reloading, stopping, a status line and the watchdog's keep-alive, sent as
// datagrams to the socket $NOTIFY_SOCKET names, and nothing when it names
// none.
#pragma once

#include <cstdint>
#include <string_view>

namespace service {

// Sends state ("READY=1", "RELOADING=1", "STOPPING=1", "WATCHDOG=1",
// "STATUS=…", several joined by newlines); false when there is no socket
// or the send failed.
bool notify(std::string_view state);

// The watchdog's interval in microseconds from $WATCHDOG_USEC, when
// $WATCHDOG_PID is unset or this process; 0 for no watchdog. A keep-alive
// is due at least every half of it.
int64_t watchdog_usec();

}  // namespace service
