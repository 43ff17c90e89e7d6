// The start-up state of every subsystem, for the tests and the fuzz targets,
// which run the system again and again in one process.
#pragma once

#include <string>

#include "gfx/kit.h"

namespace start_state {

// Every subsystem's state back at its start-up values. COM1 and COM2 name
// no_port, the link's settings are unset and its settings files are files
// that are not there, so that nothing reaches a real serial device, or reads
// the machine's settings, unless told which.
void reset_all(const std::string& no_port);

// A font whose glyphs tell byte values apart: glyph c has row r = c ^ (r * 37)
// ^ salt, so no two glyphs are alike; 0, 32 and 255 are blank, as in the
// board fonts.
void fake_font(gfx::Font& f, int salt = 0);

// The four board fonts, told apart from each other (salts 0, 0x11, 0x22,
// 0x33) and glyph from glyph; font tek_font made current.
void fake_fonts();

}  // namespace start_state
