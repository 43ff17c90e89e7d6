// The key script of a headless run: key names, quoted text and waits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/headless.h"

namespace host {

// Parses a whitespace-separated list of tokens: key names (F1 … F12, Esc,
// Enter, Backspace, Tab, Ins, Del, Home, End, PgUp, PgDn, Up, Down, Left,
// Right, Alt-X, Ctrl-D, Ctrl-F7, Ctrl-F8, Ctrl-F9, Ctrl-/Alt- with a letter),
// text in double quotes typed character by character (UTF-8, typed as CP866;
// \" and \\ inside), clip:"TEXT", which puts TEXT on the clipboard before the
// next key (UTF-8 as it stands, with \", \\, and \n and \t for a line end and
// a tab), wait:MS, which lets MS milliseconds pass before the next key, and
// the mouse: click:X,Y, a press of the left button at the screen's pixel
// (X, Y), double:X,Y, a double click there (two presses, the second with
// clicks 2), and wheel:N, N steps of the wheel (up above 0, down below). A
// wait at the end becomes a last entry with code 0. On an unknown token
// returns false with a message in error.
bool parse_script(std::string_view text, std::vector<script_key>& keys, std::string& error);

}  // namespace host
