/*
 * Reports, for each board of the settings, what its plan shows at a given time, whether its
 * programs load and what comes next, then where the access code's file is taken from. check_plans
 * goes through lnk::boards, finds each plan by the board's name and asks what_shows for the
 * present and for the moment of the next change. The small helpers turn times, entries and
 * showings into words and load a program as of the same time. The settings must have been read
 * before, since the boards and plans are taken as they stand.
 */
#include "service/check.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "board/program.h"
#include "fields/fields.h"
#include "host/l10n.h"
#include "host/shown.h"
#include "host/wall_clock.h"
#include "link/settings.h"
#include "service/schedule.h"

namespace service {

namespace {

// A wall time as the local zone reads it: "2026-12-24 18:00 CET", the
// zone's offset where it has no abbreviation.
std::string local_shown(int64_t wall_ms) {
  // The date and time come from to_local; localtime_r is called only for the zone's abbreviation.
  const host::local_time l = host::to_local(wall_ms);
  int64_t s = wall_ms / 1000;
  // Division drops towards zero, so a time before 1970 needs one second less: -1500 ms gives -1
  // with a remainder of -500, and becomes -2, the second it falls in.
  if (wall_ms % 1000 < 0) --s;
  const time_t t = static_cast<time_t>(s);
  tm b{};
  ::localtime_r(&t, &b);
  char when[64];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", l.year, l.month, l.day, l.hour,
                l.minute);
  std::string zone = b.tm_zone ? b.tm_zone : "";
  if (zone.empty()) {
    // The sign is written apart, so hours and minutes come from the absolute value: -12600 seconds
    // gives 3 and 210 % 60 = 30, "UTC-03:30".
    const int off = l.utc_offset_s < 0 ? -l.utc_offset_s : l.utc_offset_s;
    char o[16];
    std::snprintf(o, sizeof o, "UTC%c%02d:%02d", l.utc_offset_s < 0 ? '-' : '+', off / 3600,
                  off / 60 % 60);
    zone = o;
  }
  return std::string(when) + " " + zone;
}

// Which program of the plan: "the entry of line 12" or "the default program".
std::string which(const lnk::board_plan& plan, int entry) {
  // A negative entry stands for the plan's default program. Any other must be a valid index into
  // plan.entries; the report gives that entry's line, not its index.
  if (entry < 0) return l10n::tr("the default program");
  return l10n::fill(l10n::tr("the entry of line {1}"),
                    {std::to_string(plan.entries[static_cast<size_t>(entry)].line)});
}

// What a showing shows, as the report names it.
std::string what(const lnk::board_plan& plan, const showing& s) {
  // No program with entry below 0 means that neither an entry nor a default applies. With an entry
  // of 0 or more, that entry holds but names no program.
  if (s.program.empty())
    return s.entry < 0 ? l10n::tr("nothing (no entry holds, and there is no default program)")
                       : l10n::tr("nothing");
  return which(plan, s.entry) + ": " + host::shown_name(s.program);
}

fields::loaded load(const std::string& program, bool text, int64_t wall_ms) {
  fields::moment m;
  m.wall_ms = wall_ms;
  // The base directory is the program's own folder, not the working directory; it is empty for a
  // bare file name.
  m.base_dir = std::filesystem::path(program).parent_path().string();
  return fields::load(program, text, m, board::capacity);
}

}  // namespace

bool check_plans(std::ostream& out, int64_t wall_ms) {
  // A failed load clears this but does not end the run, so one report tells of every program that
  // fails. A board without a plan is reported and leaves it true.
  bool ok = true;
  for (const auto& [name, port] : lnk::boards) {
    out << l10n::fill(l10n::tr("board {1}, port {2}"), {name, host::shown_name(port)}) << "\n";
    const auto p = lnk::plans.find(name);
    if (p == lnk::plans.end()) {
      out << "  " << l10n::tr("shows nothing: it has no program and no schedule") << "\n";
      continue;
    }
    const lnk::board_plan& plan = p->second;
    const showing now = what_shows(plan, wall_ms);
    // The line is left open here: the program's size, the load error or a bare line end below
    // completes it.
    out << "  " << l10n::fill(l10n::tr("shows now: {1}"), {what(plan, now)});
    if (!now.program.empty()) {
      const fields::loaded l = load(now.program, now.text, wall_ms);
      if (l.error.empty()) {
        out << l10n::fill(l.text ? l10n::tr(", a readable text of {1} bytes")
                                 : l10n::tr(", a program file of {1} bytes"),
                          {std::to_string(l.program.size())})
            << "\n";
      } else {
        out << l10n::tr(", which does not load:") << "\n    " << l.error << "\n";
        ok = false;
      }
    } else {
      out << "\n";
    }
    // The largest int64_t marks a plan with no change ahead; it is not a time and must not reach
    // local_shown.
    if (now.next_change_ms == std::numeric_limits<int64_t>::max()) {
      out << "  " << l10n::tr("next change: no change ahead") << "\n";
    } else {
      // The plan is asked again as of the very moment of the change, which gives what takes over
      // then.
      out << "  "
          << l10n::fill(l10n::tr("next change: {1}, to {2}"),
                        {local_shown(now.next_change_ms),
                         what(plan, what_shows(plan, now.next_change_ms))})
          << "\n";
    }
    // The programs that show at other times are loaded too, as of now, so
    // that a fault in one is told before its time comes.
    std::set<std::string> seen{now.program};
    // -1 stands for the default program, ahead of the entries. The size is cast to int because -1
    // compared with an unsigned size would turn into a huge number and the loop would never run.
    for (int i = -1; i < static_cast<int>(plan.entries.size()); ++i) {
      const std::string& program =
          i < 0 ? plan.program : plan.entries[static_cast<size_t>(i)].program;
      const bool text = i < 0 ? plan.text : plan.entries[static_cast<size_t>(i)].text;
      // The set starts with the program showing now, so its error is not told twice, and a program
      // named by several entries is loaded here once.
      if (program.empty() || !seen.insert(program).second) continue;
      const fields::loaded l = load(program, text, wall_ms);
      if (l.error.empty()) continue;
      out << "  " << which(plan, i) << ": " << host::shown_name(program)
          << l10n::tr(", which does not load:") << "\n    " << l.error << "\n";
      ok = false;
    }
  }
  // The settings' code_file goes before the credentials directory, and an empty variable counts as
  // not set. The file is only named, not opened, and having none does not change the result.
  if (!lnk::serve.code_file.empty()) {
    out << l10n::fill(l10n::tr("code file: {1}"), {host::shown_name(lnk::serve.code_file)}) << "\n";
  } else if (const char* c = std::getenv("CREDENTIALS_DIRECTORY"); c && *c) {
    out << l10n::fill(l10n::tr("code file: {1} (the service's credential; [serve] names no "
                               "code_file)"),
                      {host::shown_name(std::string(c) + "/code")})
        << "\n";
  } else {
    out << l10n::tr(
               "code file: none: [serve] names no code_file, and CREDENTIALS_DIRECTORY is "
               "not set")
        << "\n";
  }
  return ok;
}

}  // namespace service
