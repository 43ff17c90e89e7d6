#include "link/line.h"

#include <mutex>
#include <utility>

#include "link/device_line.h"

namespace lnk {

namespace {

thread_local Line* chosen = nullptr;  // this thread's line, when one is set

std::mutex maker_mutex;  // the maker is called by the boards' threads in turn
line_maker maker;

}  // namespace

Line& line() {
  // Closed when its thread ends.
  thread_local DeviceLine device;
  return chosen ? *chosen : device;
}

Line* set_line(Line* l) { return std::exchange(chosen, l); }

void set_line_maker(line_maker m) {
  std::lock_guard<std::mutex> lock(maker_mutex);
  maker = std::move(m);
}

Line* made_line(const std::string& port) {
  std::lock_guard<std::mutex> lock(maker_mutex);
  return maker ? maker(port) : nullptr;
}

}  // namespace lnk
