#include "service/state_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "host/l10n.h"
#include "link/config_file.h"

namespace service {

namespace {

// parse_state compares the whole first line with these heads, and the number decides which kinds
// of block it accepts after it.
constexpr std::string_view head = "tablo serve state 1";
// The same, with blocks of what stands in for schedules.
constexpr std::string_view head_2 = "tablo serve state 2";
// The same, with the block of discovery topics as well.
constexpr std::string_view head_3 = "tablo serve state 3";
constexpr std::string_view discovery_line = "[mqtt] discovery";
constexpr size_t most_state_bytes = 16 << 20;  // 64 boards of 5,900 bytes in hex are 760 KB

// Upper case only, as hex_value accepts: the two must agree, or a file written here would not read
// back.
constexpr char digits[] = "0123456789ABCDEF";

// Gives -1 for anything else, lower-case a to f included, which the readers take as a fault.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A newline inside a value would end its line early, so it becomes \x0A; the backslash itself
// becomes \x5C so that unescaped can tell an escape from plain text. Bytes from 0x80 up pass
// unchanged, which leaves UTF-8 names readable.
std::string escaped(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F || b == '\\') {
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Undoes escaped. A raw control character is refused, since escaped never writes one. On false,
// out may hold the part decoded so far.
bool unescaped(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b != '\\') {
      out += s[i];
      continue;
    }
    // An escape takes four characters, \xHH; the length is tested first so that the reads at i + 1
    // to i + 3 stay inside s.
    if (s.size() - i < 4 || s[i + 1] != 'x') return false;
    const int hi = hex_value(s[i + 2]), lo = hex_value(s[i + 3]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    // Three here and one from the loop step past the four characters of the escape.
    i += 3;
  }
  return true;
}

// Two digits a byte, high half first: 0x0A gives "0A". An empty program is "-", because read_hex
// refuses an empty value.
std::string hex_bytes(const std::vector<uint8_t>& p) {
  if (p.empty()) return "-";
  std::string out;
  out.reserve(2 * p.size());
  for (const uint8_t b : p) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Accepts just what hex_bytes writes: "-" or a non-empty, even number of upper-case digits. On
// false, p may hold the bytes before the fault.
bool read_hex(std::string_view s, std::vector<uint8_t>& p) {
  p.clear();
  if (s == "-") return true;
  if (s.empty() || s.size() % 2 != 0) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    p.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Splits a UTC wall time into its calendar parts.
tm utc_parts(int64_t wall_ms, int& ms) {
  int64_t s = wall_ms / 1000;
  ms = static_cast<int>(wall_ms % 1000);
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For wall_ms =
  // -1, s is 0 and ms is -1; the correction makes them -1 and 999, which is 23:59:59.999 on the
  // last day of 1969.
  if (ms < 0) {
    ms += 1000;
    --s;
  }
  const time_t t = static_cast<time_t>(s);
  tm b{};
  ::gmtime_r(&t, &b);
  return b;
}

// 2025-01-01T12:00:00.000Z
std::string iso_utc(int64_t wall_ms) {
  int ms = 0;
  const tm b = utc_parts(wall_ms, ms);
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", b.tm_year + 1900,
                b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec, ms);
  return out;
}

// Converts the seven numbers by position, then relies on the final comparison for the rest. The
// separators are not looked at here, and timegm carries impossible dates over: 2025-02-30 becomes
// 2025-03-02, which is written differently and so refused.
bool read_iso_utc(std::string_view s, int64_t& wall_ms) {
  // The one form iso_utc writes; read back, it must write the same.
  if (s.size() != 24) return false;
  int v[7] = {};
  // Offset and length of each number in the 24 characters: year, month, day, hour, minute, second,
  // milliseconds.
  const size_t at[7][2] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}, {20, 3}};
  for (size_t k = 0; k < 7; ++k) {
    const char* b = s.data() + at[k][0];
    const auto [p, ec] = std::from_chars(b, b + at[k][1], v[k]);
    if (ec != std::errc() || p != b + at[k][1]) return false;
  }
  tm b{};
  b.tm_year = v[0] - 1900;
  b.tm_mon = v[1] - 1;
  b.tm_mday = v[2];
  b.tm_hour = v[3];
  b.tm_min = v[4];
  b.tm_sec = v[5];
  wall_ms = static_cast<int64_t>(::timegm(&b)) * 1000 + v[6];
  return iso_utc(wall_ms) == s;
}

// The keys of a board's block, in the order they are written; each once.
constexpr std::string_view keys[] = {"device", "from", "entry", "confirmed", "program"};

// The keys of the blocks of what stands in, likewise.
struct stand_in_kind {
  // The word after "[NAME] " in the block's first line.
  std::string_view word;
  // Which member of stand_ins the block fills, as a pointer to member, so that one loop serves the
  // three kinds.
  std::optional<stand_in> stand_ins::*slot;
  std::vector<std::string_view> keys;
};
// state_text writes the keys in this order and parse_state demands the same order. A new key needs
// a branch in both: the parser reads any key other than until and entry as program bytes.
const stand_in_kind kinds[] = {
    {"hold", &stand_ins::hold, {"program"}},
    {"put", &stand_ins::put, {"until", "entry", "program"}},
    {"urgent", &stand_ins::urgent, {"until", "program"}},
};

// INT64_MAX has a word of its own because as a date its year would have more than four digits, and
// read_iso_utc would refuse it.
std::string until_text(int64_t ms) { return ms == INT64_MAX ? std::string("never") : iso_utc(ms); }

}  // namespace

std::string iso_time(int64_t wall_ms) { return iso_utc(wall_ms); }

// Names are written as they are, so each must pass lnk::board_slug, and a board must not have both
// a hold and a put; otherwise parse_state rejects the whole text.
std::string state_text(const confirmed_table& boards, const stand_in_table& over,
                       const topic_list& discovery) {
  // The file reads the same whatever the operator's language.
  const l10n::in_english english;
  // A board whose stand_ins is empty writes no block, so it must not raise the version by merely
  // being in the table.
  bool any = false;
  for (const auto& [name, o] : over) any = any || !o.empty();
  // The lowest version that holds what is written, so that an older service
  // reads every file it can and sets aside, never misreads, one it cannot.
  std::string t(!discovery.empty() ? head_3 : any ? head_2 : head);
  t += "\n";
  for (const auto& [name, c] : boards) {
    t += "[" + name + "]\n";
    t += "device " + escaped(c.device) + "\n";
    t += "from " + escaped(c.from) + "\n";
    t += "entry " + std::to_string(c.entry) + "\n";
    t += "confirmed " + iso_utc(c.wall_ms) + "\n";
    t += "program " + hex_bytes(c.program) + "\n";
  }
  for (const auto& [name, o] : over) {
    for (const stand_in_kind& k : kinds) {
      const std::optional<stand_in>& s = o.*k.slot;
      if (!s) continue;
      t += "[" + name + "] " + std::string(k.word) + "\n";
      for (const std::string_view key : k.keys) {
        if (key == "until") t += "until " + until_text(s->until_ms) + "\n";
        if (key == "entry") t += "entry " + std::to_string(s->entry) + "\n";
        if (key == "program") t += "program " + hex_bytes(s->program) + "\n";
      }
    }
  }
  if (!discovery.empty()) {
    t += std::string(discovery_line) + "\n";
    for (const std::string& topic : discovery) t += "topic " + escaped(topic) + "\n";
  }
  return t;
}

// Reads line by line as a small state machine: in_topics, kind and next_key say what the next line
// may be. boards is filled along the way, while over and discovery are set only once the whole
// text has passed; a fault leaves them all empty.
bool parse_state(std::string_view text, confirmed_table& boards, std::string& error,
                 stand_in_table* over, topic_list* discovery) {
  boards.clear();
  stand_in_table stands;
  topic_list topics;
  bool third = false;      // the file may hold the block of discovery topics
  bool in_topics = false;  // that block is being read
  bool had_topics = false;
  int line_no = 0;
  std::string name;  // the board of the block being read
  confirmed c;
  // Counted from 1, with 0 meaning between blocks, where a new block may begin. The key itself is
  // at next_key - 1.
  size_t next_key = 0;                  // the key the block's next line must have
  bool second = false;                  // the file may hold blocks of what stands in
  const stand_in_kind* kind = nullptr;  // the block of what stands in being read
  stand_in si;
  // Empties what the caller gave, so that no half-read table can be used, and returns false so
  // that callers can write return fail(...).
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(line_no) + ": " + what;
    boards.clear();
    if (over) over->clear();
    if (discovery) discovery->clear();
    return false;
  };
  // Catches a text cut off inside its last line. It also guarantees that the search for a newline
  // below finds one for every line.
  if (!text.ends_with('\n')) {
    line_no = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    return fail(text.empty() ? "the file is empty" : "the file ends in the middle of a line");
  }
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (line_no == 1) {
      third = line == head_3;
      // Version 3 includes what version 2 allows, so third implies second.
      second = line == head_2 || third;
      if (line != head && !second)
        return fail("the file does not begin with \"" + std::string(head) + "\"");
      continue;
    }
    if (in_topics) {
      if (line.starts_with("topic ")) {
        std::string topic;
        // The checks are made on the decoded topic, so an escaped wildcard is caught too: + and #
        // are MQTT's wildcards and cannot stand in a topic that is published to.
        if (!unescaped(line.substr(6), topic) || topic.empty() ||
            topic.find_first_of("+#") != std::string::npos)
          return fail("the topic cannot be read");
        topics.push_back(std::move(topic));
        continue;
      }
      // The first line that is no topic ends the block and is itself still unread, so it goes on
      // to the tests below instead of being skipped.
      in_topics = false;
    }
    if (third && next_key == 0 && line == discovery_line) {
      if (had_topics) return fail("the discovery topics stand twice");
      had_topics = in_topics = true;
      continue;
    }
    if (kind) {
      const std::string_view key = kind->keys[next_key - 1];
      // The key must be followed by a space; the size is tested before line[key.size()] is read.
      if (!line.starts_with(key) || line.size() < key.size() + 1 || line[key.size()] != ' ')
        return fail("\"" + std::string(key) + " ...\" was expected");
      const std::string_view value = line.substr(key.size() + 1);
      bool ok = true;
      if (key == "until") {
        if (value == "never")
          si.until_ms = INT64_MAX;
        else
          ok = read_iso_utc(value, si.until_ms);
      } else if (key == "entry") {
        const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), si.entry);
        // The number must fill the whole value, so "3x" fails, and -1 is the lowest entry there
        // is.
        ok = ec == std::errc() && p == value.data() + value.size() && si.entry >= -1;
      } else {
        ok = read_hex(value, si.program);
      }
      if (!ok) return fail("the " + std::string(key) + " cannot be read");
      // A put has three keys: after its program line next_key goes from 3 to 4, the block is
      // complete and is stored, and the parser is between blocks again.
      if (++next_key > kind->keys.size()) {
        stands[name].*kind->slot = std::move(si);
        kind = nullptr;
        next_key = 0;
      }
      continue;
    }
    // In a version 1 file such a line falls to the next test instead, and fails there because it
    // does not end in "]".
    if (second && next_key == 0 && line.starts_with('[') && line.find("] ") != std::string::npos) {
      const size_t close = line.find("] ");
      name = std::string(line.substr(1, close - 1));
      const std::string_view word = line.substr(close + 2);
      if (!lnk::board_slug(name)) return fail("no board may be named so");
      for (const stand_in_kind& k : kinds)
        if (k.word == word) kind = &k;
      if (!kind) return fail("[NAME] hold, put or urgent was expected");
      std::optional<stand_in>& slot = stands[name].*kind->slot;
      if (slot) return fail("the board " + name + " has two of " + std::string(word));
      // A hold and a put exclude each other whichever comes first; an urgent program may accompany
      // either.
      if ((kind->word == "hold" && stands[name].put) || (kind->word == "put" && stands[name].hold))
        return fail("the board " + name + " is both held and put");
      // Reset because not every kind has every key: a hold then keeps until_ms at INT64_MAX and
      // entry at -1 instead of values left from an earlier block.
      si = {};
      next_key = 1;
      continue;
    }
    if (next_key == 0 && line.starts_with('[')) {
      if (!line.ends_with(']')) return fail("a board's line must be [NAME]");
      name = std::string(line.substr(1, line.size() - 2));
      if (!lnk::board_slug(name)) return fail("no board may be named so");
      if (boards.count(name) != 0) return fail("the board " + name + " stands twice");
      c = {};
      next_key = 1;
      continue;
    }
    if (next_key == 0) return fail("a board's line [NAME] was expected");
    const std::string_view key = keys[next_key - 1];
    if (!line.starts_with(key) || line.size() < key.size() + 1 || line[key.size()] != ' ')
      return fail("\"" + std::string(key) + " ...\" was expected");
    const std::string_view value = line.substr(key.size() + 1);
    bool ok = true;
    if (key == "device") {
      ok = unescaped(value, c.device);
    } else if (key == "from") {
      ok = unescaped(value, c.from);
    } else if (key == "entry") {
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), c.entry);
      ok = ec == std::errc() && p == value.data() + value.size() && c.entry >= -1;
    } else if (key == "confirmed") {
      ok = read_iso_utc(value, c.wall_ms);
    } else {
      ok = read_hex(value, c.program);
    }
    if (!ok) return fail("the " + std::string(key) + " cannot be read");
    // The fifth key takes next_key to 6, past the end of keys: only a complete block enters the
    // table.
    if (++next_key > std::size(keys)) {
      boards.emplace(name, std::move(c));
      next_key = 0;
    }
  }
  if (line_no == 0) return fail("the file is empty");
  if (next_key != 0) return fail("the file ends in the middle of the board " + name);
  // A caller that passes null still has these blocks checked; they are then dropped.
  if (over) *over = std::move(stands);
  if (discovery) *discovery = std::move(topics);
  return true;
}

// Tells three failures apart: no file (missing), a file that could not be read (error alone, the
// file left where it is), and one too large or not parsing (damaged, and moved aside).
state_found load_state(const std::string& path, int64_t wall_ms) {
  state_found f;
  std::vector<uint8_t> bytes;
  const host::file_result r = host::read_file(path, bytes, most_state_bytes);
  if (!r) {
    if (r.failed == host::file_step::open && r.err == ENOENT) {
      f.missing = true;
      return f;
    }
    f.error = host::reason(r);
    // A failed read says nothing about the contents, so such a file is not renamed. One over
    // most_state_bytes goes on to be treated as damaged.
    if (r.failed != host::file_step::too_large) return f;
  } else if (parse_state(
                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                 f.boards, f.error, &f.over, &f.discovery)) {
    return f;
  }
  f.damaged = true;
  int ms = 0;
  const tm b = utc_parts(wall_ms, ms);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02dZ", b.tm_year + 1900, b.tm_mon + 1,
                b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec);
  const std::string base = path + ".damaged-" + stamp;
  // Tries the plain name, then -2 up to -99, and renames to the first one not taken, since rename
  // would replace an existing file. One attempt is made: if it fails, or all the names are taken,
  // set_aside stays empty.
  for (int n = 1; n < 100; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    struct stat st {};
    // lstat and not stat, so that a dangling symbolic link also counts as a taken name.
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) == 0) f.set_aside = aside;
    break;
  }
  return f;
}

// The first step that fails is the one reported: each later step runs only while r is good, so
// path is not replaced unless the new bytes were written, synced and closed without error.
host::file_result save_state(const std::string& path, const confirmed_table& boards,
                             const stand_in_table& over, const topic_list& discovery) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  // In the same directory as path, because a rename replaces a file atomically only within one
  // filesystem. For /var/lib/serve.state the pattern is /var/lib/.serve.state.XXXXXX, and mkostemp
  // fills in the X's in place.
  std::string temp = dir + "/." + leaf + ".XXXXXX";
  host::unique_fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return {host::file_step::create, errno};
  const std::string t = state_text(boards, over, discovery);
  host::file_result r =
      host::write_all(fd.get(), {reinterpret_cast<const uint8_t*>(t.data()), t.size()});
  // The mode given at creation is subject to the umask; this sets it exactly.
  if (r && ::fchmod(fd.get(), 0600) != 0) r = {host::file_step::write, errno};
  // Before the rename, or a power cut could leave path naming a file whose bytes never reached the
  // disk.
  if (r && ::fsync(fd.get()) != 0) r = {host::file_step::sync, errno};
  // The close comes first in the condition so that it happens even after a failure, whose reason
  // is then kept.
  if (!fd.close() && r) r = {host::file_step::close, errno};
  if (r && ::rename(temp.c_str(), path.c_str()) != 0) r = {host::file_step::rename, errno};
  if (!r) {
    ::unlink(temp.c_str());
    return r;
  }
  // The rename itself is an entry in the directory and lasts through a power cut only once that is
  // synced. A failure reported from here on comes after the new file has already taken its place
  // at path.
  host::unique_fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d || ::fsync(d.get()) != 0) return {host::file_step::sync, errno};
  return {};
}

}  // namespace service
