/*
 * Turns the serial devices that the link module finds into a text table and writes it to the
 * console's output. The listing is built as one string from its arguments alone, apart from the
 * translated texts, so run_ports does the searching and the writing around it.
 */
#include "cli/ports.h"

#include <algorithm>
#include <array>
#include <span>

#include "cli/status.h"
#include "host/file_io.h"
#include "host/l10n.h"
#include "host/shown.h"

namespace cli {

namespace {

// A name as a column shows it: whole, control characters as '?'; "-" for none.
std::string cell(const std::string& s) { return s.empty() ? "-" : host::shown_name(s); }

}  // namespace

// dev only fills in the messages' paths; nothing is looked up under it here.
std::string ports_listing(const std::vector<lnk::serial_device>& found, const std::string& dev) {
  if (found.empty())
    return l10n::fill(l10n::tr("No serial devices: nothing in {1}/serial/by-id, no {1}/ttyUSB* "
                               "or {1}/ttyACM*, and no {1}/ttyS* with a UART behind it."),
                      {dev}) +
           "\n";
  using row = std::array<std::string, 5>;
  std::vector<row> rows = {{"DEVICE", "BY-ID NAME", "DRIVER", "USB ID", "OPEN"}};
  for (const lnk::serial_device& d : found)
    rows.push_back(
        {cell(d.path), cell(d.by_id), cell(d.driver), cell(d.usb_id), d.access.may ? "yes" : "no"});
  // Widths count bytes and start from the header row, so a column is never narrower than its
  // title.
  std::array<size_t, 5> width{};
  for (const row& r : rows)
    for (size_t c = 0; c < width.size(); ++c) width[c] = std::max(width[c], r[c].size());
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string line;
    for (size_t c = 0; c < width.size(); ++c) {
      line += rows[i][c];
      // Pads to the column's width plus a gap of two: "-" under DRIVER, at width 6, gets 6 - 1 + 2
      // = 7 spaces. The last column gets none, so no line ends in blanks.
      if (c + 1 < width.size()) line += std::string(width[c] - rows[i][c].size() + 2, ' ');
    }
    out += line + "\n";
    if (i == 0) continue;
    // Row 0 is the header, so row i shows found[i - 1]; rows must keep the order of found.
    const lnk::serial_device& d = found[i - 1];
    if (!d.access.may) {
      out += "    " + host::shown_name(lnk::why_text(d)) + "\n";
      out += "    " + l10n::fill(l10n::tr("Remedy: {1}"), {host::shown_name(lnk::remedy_text(d))}) +
             "\n";
    }
    if (d.console)
      out += "    " +
             std::string(l10n::tr(
                 "The system's console is on it: the kernel and a login may use the line too.")) +
             "\n";
  }
  if (std::any_of(found.begin(), found.end(),
                  [](const lnk::serial_device& d) { return !d.by_id.empty(); }))
    out += l10n::fill(l10n::tr("Name an adapter by its by-id link ({1}/serial/by-id/NAME): it "
                               "stays the same when the adapter is plugged in elsewhere."),
                      {dev}) +
           "\n";
  return out;
}

// Finding no device still gives status done.
int run_ports(const console& c) {
  const std::string text = ports_listing(lnk::find_devices(), lnk::roots_from_environment().dev);
  (void)host::write_all(c.out_fd, std::span<const uint8_t>(
                                      reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return code(status::done);
}

}  // namespace cli
