// What installing brings beside the program: the icon drawn from the board
// font, checked pixel by pixel and through its PNG file, the manual page,
// which tells the keys of the README's table and the program's exit statuses,
// and the service's systemd units, read as systemd reads their keys.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/icon.h"
#include "cli/status.h"
#include "files.h"
#include "gfx/kit.h"
#include "link/wire.h"

namespace {

using icon::rgba;

// Every glyph lit but those of the icon's text, whose rows differ from each
// other and from their mirror images, so that a wrong glyph, a row out of
// order or a dot taken from the wrong side shows.
icon::font_bytes test_font() {
  icon::font_bytes f;
  f.fill(0xFF);
  const uint8_t one[8] = {0x18, 0x38, 0x18, 0x19, 0x18, 0x58, 0x7E, 0x01};
  const uint8_t six[8] = {0x3C, 0x60, 0xC0, 0xFC, 0xC6, 0xC7, 0x7C, 0x80};
  for (int r = 0; r < 8; ++r) {
    f[8 * '1' + r] = one[r];
    f[8 * '6' + r] = six[r];
  }
  return f;
}

// Whether the font's glyph c has its dot (x, y) lit.
bool dot(const icon::font_bytes& f, char c, int x, int y) {
  return (f[8 * static_cast<uint8_t>(c) + y] >> (7 - x)) & 1;
}

rgba pixel(const std::vector<uint8_t>& px, int size, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * size + x) * 4;
  return {px[at], px[at + 1], px[at + 2], px[at + 3]};
}

std::string str(rgba c) {
  std::ostringstream out;
  out << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
  return out.str();
}

TEST(dist, icon_of_16_pixels_is_the_glyphs_dot_for_dot) {
  const icon::font_bytes font = test_font();
  const std::vector<uint8_t> px = icon::draw(font, 16);
  ASSERT_EQ(px.size(), 16u * 16 * 4);
  int bad = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int row = y - icon::text_row;
      const bool on = row >= 0 && row < 8 && dot(font, x < 8 ? '1' : '6', x % 8, row);
      const rgba want = on ? icon::lit_colour : icon::dim_colour;
      const rgba got = pixel(px, 16, x, y);
      if (got != want && ++bad <= 5)
        ADD_FAILURE() << "(" << x << "," << y << ") is " << str(got) << ", want " << str(want);
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(dist, icon_at_every_size_has_each_led_on_its_dot) {
  const icon::font_bytes font = test_font();
  struct case_ {
    int size;
    bool gaps;           // the panel shows between the LEDs
    bool round_corners;  // the panel's corner pixels are transparent
  } cases[] = {
      {32, false, false}, {48, true, true}, {64, true, true}, {128, true, true}, {256, true, true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    const std::vector<uint8_t> px = icon::draw(font, c.size);
    ASSERT_EQ(px.size(), static_cast<size_t>(c.size) * c.size * 4);
    const int pitch = c.size / icon::dots;
    int bad = 0;
    for (int row = 0; row < icon::dots; ++row) {
      for (int col = 0; col < icon::dots; ++col) {
        // The four corner dots are cut by the panel's rounded corners.
        const bool corner =
            (col == 0 || col == icon::dots - 1) && (row == 0 || row == icon::dots - 1);
        if (corner) continue;
        const rgba want = icon::lit(font, col, row) ? icon::lit_colour : icon::dim_colour;
        const rgba centre = pixel(px, c.size, col * pitch + pitch / 2, row * pitch + pitch / 2);
        if (centre != want && ++bad <= 5)
          ADD_FAILURE() << "dot (" << col << "," << row << ") is " << str(centre) << ", want "
                        << str(want);
        // Between the LEDs: the panel.
        if (!c.gaps) continue;
        const rgba gap = pixel(px, c.size, col * pitch + pitch - 1, row * pitch + pitch - 1);
        if (gap != icon::panel_colour && ++bad <= 5)
          ADD_FAILURE() << "beside dot (" << col << "," << row << ") is " << str(gap);
      }
    }
    EXPECT_EQ(bad, 0);
    const int last = c.size - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}})
      EXPECT_EQ(pixel(px, c.size, x, y).a, c.round_corners ? 0 : 255) << x << "," << y;
  }
  // The lit dots are the glyphs of "16" from the text row on, and no others.
  struct dot_case {
    int col, row;
    bool lit;
  } dots[] = {
      {3, icon::text_row, true},  // '1' row 0: ...##...
      {2, icon::text_row, false},
      {7, icon::text_row + 7, true},  // '1' row 7: .......#
      {8, icon::text_row + 7, true},  // '6' row 7: #.......
      {15, icon::text_row + 7, false},
      {3, icon::text_row - 1, false},  // above and below the text,
                                       // rows of a lit glyph
      {3, icon::text_row + 8, false},
      {-1, icon::text_row, false},
      {16, icon::text_row, false},
  };
  for (const dot_case& d : dots)
    EXPECT_EQ(icon::lit(font, d.col, d.row), d.lit) << d.col << "," << d.row;
  for (int bad_size : {0, 8, 17, 40}) EXPECT_TRUE(icon::draw(font, bad_size).empty()) << bad_size;
}

// The pixels of a PNG file as 8-bit RGBA, through libpng's simple reader;
// empty when it cannot be read.
std::vector<uint8_t> read_rgba(const std::string& path, int& w, int& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  w = static_cast<int>(image.width);
  h = static_cast<int>(image.height);
  return px;
}

std::string temp_path(const std::string& leaf) {
  return ::testing::TempDir() + "tablo_dist_" + std::to_string(getpid()) + "_" + leaf;
}

TEST(dist, icon_png_reads_back_as_drawn) {
  // A picture of 2 x 1 whose channels all differ, and the icon at two sizes.
  const std::vector<uint8_t> tiny = {1, 2, 3, 4, 250, 251, 252, 0};
  const icon::font_bytes font = test_font();
  struct case_ {
    int size_w, size_h;
    std::vector<uint8_t> px;
  } cases[] = {{2, 1, tiny}, {16, 16, icon::draw(font, 16)}, {128, 128, icon::draw(font, 128)}};
  for (const case_& c : cases) {
    SCOPED_TRACE(std::to_string(c.size_w) + " x " + std::to_string(c.size_h));
    const std::string path = temp_path("icon.png");
    ASSERT_TRUE(gfx::write_png_rgba(c.size_w, c.size_h, c.px, path));
    int w = 0, h = 0;
    EXPECT_EQ(read_rgba(path, w, h), c.px);
    EXPECT_EQ(w, c.size_w);
    EXPECT_EQ(h, c.size_h);
    std::remove(path.c_str());
  }
  EXPECT_FALSE(gfx::write_png_rgba(2, 2, tiny, temp_path("short.png")));  // 8 bytes, not 16
  EXPECT_FALSE(gfx::write_png_rgba(0, 0, {}, temp_path("empty.png")));
  EXPECT_FALSE(gfx::write_png_rgba(2, 1, tiny, temp_path("no/such/dir/icon.png")));
}

std::string manual() {
  const std::string page = test::read_file(TABLO_SOURCE_DIR "/dist/man/tablo.1.scd");
  EXPECT_FALSE(page.empty());
  return page;
}

// The cells of a Markdown table row "| a | b |", trimmed.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 1;
  for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1) {
    std::string cell = line.substr(at, bar - at);
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    out.push_back(cell);
  }
  return out;
}

// A key cell as the manual's term: each key in bold, the separators (", "
// and " / ") kept. "F7 / F8" is "*F7* / *F8*".
std::string bold_keys(const std::string& keys) {
  std::string out = "*";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys.compare(i, 2, ", ") == 0) {
      out += "*, *";
      i += 1;
    } else if (keys.compare(i, 3, " / ") == 0) {
      out += "* / *";
      i += 2;
    } else {
      out += keys[i];
    }
  }
  return out + "*";
}

TEST(dist, manual_tells_every_key_of_the_readmes_table) {
  const std::string page = manual();
  std::istringstream readme(test::read_file(TABLO_SOURCE_DIR "/README.md"));
  std::string line;
  while (std::getline(readme, line) && !line.starts_with("| on the main screen |")) {
  }
  ASSERT_FALSE(readme.eof()) << "no key table in the README";
  std::getline(readme, line);  // |---|---|
  int keys = 0;
  while (std::getline(readme, line) && line.starts_with("|")) {
    const std::vector<std::string> row = cells(line);
    ASSERT_EQ(row.size() % 2, 0u) << line;
    for (size_t i = 0; i + 1 < row.size(); i += 2) {
      if (row[i].empty()) continue;
      ++keys;
      const std::string entry = bold_keys(row[i]) + "\n\t" + row[i + 1] + "\n";
      EXPECT_NE(page.find(entry), std::string::npos) << "the manual lacks\n" << entry;
    }
  }
  EXPECT_GE(keys, 13);
}

TEST(dist, manual_tells_the_programs_exit_statuses_and_settings) {
  const std::string page = manual();
  for (const cli::status_row& s : cli::statuses) {
    const std::string entry = "*" + std::to_string(cli::code(s.s)) + "*\n\t" + s.meaning + "\n";
    EXPECT_NE(page.find(entry), std::string::npos) << "the manual lacks\n" << entry;
  }
  for (const char* setting : {"TABLO_ACCESS_CODE", "TABLO_COM1", "TABLO_COM2"})
    EXPECT_NE(page.find(std::string("\n*") + setting + "*\n\t"), std::string::npos) << setting;
}

// ----- the service's units -----

// A unit's keys as systemd reads them: "Section.Key" to its values in order
// (a key may be given several times); comments and blank lines skipped.
using unit_keys = std::map<std::string, std::vector<std::string>>;

unit_keys read_unit(const std::string& path) {
  const std::string text = test::read_file(path);
  EXPECT_FALSE(text.empty()) << path;
  unit_keys keys;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find('=');
    EXPECT_NE(eq, std::string::npos) << path << ": " << line;
    if (eq == std::string::npos) continue;
    keys[section + "." + line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  return keys;
}

const std::string system_unit = TABLO_SOURCE_DIR "/dist/systemd/tablo.service";
const std::string user_unit = TABLO_SOURCE_DIR "/dist/systemd/user/tablo.service";

// A time span of systemd's in milliseconds ("90s", "1min", "500ms"); -1 for
// one this reading does not know.
int64_t span_ms(const std::string& v) {
  size_t end = 0;
  int64_t n = -1;
  try {
    n = std::stoll(v, &end);
  } catch (const std::exception&) {
    return -1;
  }
  const std::string unit = v.substr(end);
  if (unit == "ms") return n;
  if (unit == "s" || unit.empty()) return n * 1000;
  if (unit == "min") return n * 60000;
  return -1;
}

bool has(const unit_keys& keys, const std::string& key, const std::string& value) {
  const auto it = keys.find(key);
  if (it == keys.end()) return false;
  for (const std::string& v : it->second)
    if (v == value) return true;
  return false;
}

TEST(dist, units_run_the_service_and_outlast_the_exchanges_under_way) {
  // A write and its read-back, each with a board on the network's allowance
  // for connecting: what SIGTERM waits for at most.
  const int64_t exchanges_ms = 2 * (lnk::wire::exchange_limit_ms + lnk::wire::connect_limit_ms);
  for (const std::string& path : {system_unit, user_unit}) {
    SCOPED_TRACE(path);
    const unit_keys u = read_unit(path);
    struct case_ {
      const char* key;
      const char* value;
    } cases[] = {
        {"Service.Type", "notify"},
        {"Service.NotifyAccess", "main"},
        {"Service.ExecStart", "/usr/bin/tablo serve"},
        {"Service.ExecReload", "/bin/kill -HUP $MAINPID"},
        {"Service.Restart", "on-failure"},
        {"Service.UMask", "0077"},
        {"Unit.Documentation", "man:tablo(1)"},
    };
    for (const case_& c : cases) EXPECT_TRUE(has(u, c.key, c.value)) << c.key << "=" << c.value;
    ASSERT_EQ(u.count("Service.TimeoutStopSec"), 1u);
    ASSERT_EQ(u.count("Service.WatchdogSec"), 1u);
    const int64_t stop_ms = span_ms(u.at("Service.TimeoutStopSec").back());
    const int64_t watchdog_ms = span_ms(u.at("Service.WatchdogSec").back());
    EXPECT_GT(stop_ms, exchanges_ms) << "SIGKILL would cut an exchange under way";
    // A keep-alive every half of the interval, and the exchanges may hold
    // the loop between two of them.
    EXPECT_GT(watchdog_ms, watchdog_ms / 2 + exchanges_ms) << watchdog_ms;
  }
  EXPECT_TRUE(has(read_unit(system_unit), "Install.WantedBy", "multi-user.target"));
  EXPECT_TRUE(has(read_unit(user_unit), "Install.WantedBy", "default.target"));
}

TEST(dist, system_unit_keeps_the_service_to_its_user_its_devices_and_its_files) {
  const unit_keys u = read_unit(system_unit);
  struct case_ {
    const char* key;
    const char* value;
  } present[] = {
      {"DynamicUser", "yes"},
      {"SupplementaryGroups", "dialout tablo-api"},
      {"StateDirectory", "tablo"},
      {"ConfigurationDirectory", "tablo"},
      {"LoadCredential", "code:/etc/tablo/code"},
      {"Environment", "XDG_STATE_HOME=%S/tablo"},
      {"DevicePolicy", "closed"},
      {"DeviceAllow", "char-ttyUSB rw"},
      {"DeviceAllow", "char-ttyACM rw"},
      {"DeviceAllow", "char-ttyS rw"},
      {"RestrictAddressFamilies", "AF_UNIX AF_INET AF_INET6"},
      {"CapabilityBoundingSet", ""},
      {"NoNewPrivileges", "yes"},
      {"ProtectSystem", "strict"},
      {"ProtectHome", "yes"},
      {"PrivateTmp", "yes"},
      {"PrivateUsers", "yes"},
      {"ProtectKernelTunables", "yes"},
      {"ProtectKernelModules", "yes"},
      {"ProtectKernelLogs", "yes"},
      {"ProtectClock", "yes"},
      {"ProtectControlGroups", "yes"},
      {"ProtectHostname", "yes"},
      {"ProtectProc", "invisible"},
      {"ProcSubset", "pid"},
      {"RestrictNamespaces", "yes"},
      {"RestrictRealtime", "yes"},
      {"RestrictSUIDSGID", "yes"},
      {"LockPersonality", "yes"},
      {"MemoryDenyWriteExecute", "yes"},
      {"SystemCallArchitectures", "native"},
      {"SystemCallFilter", "@system-service"},
      {"SystemCallFilter", "~@privileged @resources"},
  };
  for (const case_& c : present)
    EXPECT_TRUE(has(u, std::string("Service.") + c.key, c.value)) << c.key << "=" << c.value;
  // What would stop the service from working: no serial devices in a
  // private /dev, no boards on the network, a fixed user the package does
  // not make, the state directory's link (/var/lib/tablo) as the records'
  // own directory.
  for (const char* key : {"PrivateDevices", "PrivateNetwork", "IPAddressDeny", "User", "Group"})
    EXPECT_EQ(u.count(std::string("Service.") + key), 0u) << key;
  EXPECT_FALSE(has(u, "Service.Environment", "XDG_STATE_HOME=%S"));
}

// Every group the system unit puts the service in is Debian's own or
// declared for systemd-sysusers by the package: a group that is missing
// keeps the unit from starting at all.
TEST(dist, the_system_units_groups_are_debians_or_declared_by_the_package) {
  const unit_keys u = read_unit(system_unit);
  ASSERT_EQ(u.count("Service.SupplementaryGroups"), 1u);
  std::string all;
  for (const std::string& v : u.find("Service.SupplementaryGroups")->second) all += v + " ";
  std::istringstream groups(all);
  std::set<std::string> declared;
  std::istringstream sysusers(test::read_file(TABLO_SOURCE_DIR "/dist/sysusers/tablo.conf"));
  for (std::string line; std::getline(sysusers, line);) {
    std::istringstream w(line);
    std::string kind, name;
    if (w >> kind >> name && kind == "g") declared.insert(name);
  }
  for (std::string g; groups >> g;)
    EXPECT_TRUE(g == "dialout" || declared.count(g)) << g << " is neither Debian's nor declared";
  EXPECT_TRUE(declared.count("tablo-api"));
}

TEST(dist, user_unit_keeps_to_what_a_users_manager_enforces) {
  const unit_keys u = read_unit(user_unit);
  for (const char* key : {"NoNewPrivileges", "RestrictNamespaces", "RestrictRealtime",
                          "RestrictSUIDSGID", "LockPersonality", "MemoryDenyWriteExecute"})
    EXPECT_TRUE(has(u, std::string("Service.") + key, "yes")) << key;
  EXPECT_TRUE(has(u, "Service.SystemCallFilter", "@system-service"));
  EXPECT_TRUE(has(u, "Service.RestrictAddressFamilies", "AF_UNIX AF_INET AF_INET6"));
  // A user's manager cannot change users or groups, and without a user
  // namespace of the service's own it applies no file system sandbox and
  // no device list: such keys would promise what is not there.
  for (const char* key :
       {"DynamicUser", "User", "Group", "SupplementaryGroups", "ProtectSystem", "ProtectHome",
        "PrivateTmp", "PrivateDevices", "ProtectKernelTunables", "ProtectControlGroups",
        "DevicePolicy", "DeviceAllow", "CapabilityBoundingSet", "LoadCredential"})
    EXPECT_EQ(u.count(std::string("Service.") + key), 0u) << key;
}

}  // namespace
