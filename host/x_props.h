// The forms in which an X desktop reads a window's title and icon from the
// window's properties, made here so that they do not hang on the process's
// locale: Xlib's own conversions follow LC_CTYPE, and under the C locale
// they drop every character beyond Latin-1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host {

// UTF-8 text as the COMPOUND_TEXT of WM_NAME, for the window tools that read
// only that property: ASCII as it is, Latin-1 and the Cyrillic of ISO 8859-5
// in the right half of the code table, each designated as it comes (ESC - A,
// ESC - L), and every other character in a segment of UTF-8 (ESC % G to
// ESC % @), as Xlib writes them under a UTF-8 locale. A control character
// (compound text allows only tab and newline) and a malformed byte are '?'.
std::string compound_text(std::string_view utf8);

// The icon's pictures as the CARDINALs of _NET_WM_ICON: each its width, its
// height, then its pixels row by row as 0xAARRGGBB. A picture whose pixels
// do not fill its size is left out. Xlib passes 32-bit items as longs.
std::vector<unsigned long> net_wm_icon(const std::vector<icon_image>& images);

}  // namespace host
