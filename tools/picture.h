// Pictures of what the screen shows, for the demo: a rectangle of the
// screen saved as a 24-bit .bmp or as a .png, by the file name's ending.
#pragma once

#include <windows.h>

#include <string>

namespace picture {

// Saves the pixels inside rect (screen coordinates) to path: a .png when
// path ends in ".png", a .bmp otherwise, once everything painted there is
// on the screen (up to a minute). False when nothing was written.
bool SaveScreen(const RECT &rect, const std::string &path);

} // namespace picture
