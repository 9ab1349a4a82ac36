// Waveform pictures of buffers, drawn with cairo.
#pragma once

#include <string>

#include "velmor_host.h"

namespace vrun {

// Before the script: that path names a .png or .svg file, not a directory, in
// a directory that takes new files.
bool plot_check(const std::string &path, std::string *error);

// Draws b's channels, one lane each, to path: the smallest and largest
// sample of each pixel column, a time axis in seconds and an amplitude grid.
// Written through a SafeWrite: complete or not at all, with the mode of an
// earlier file of that name.
bool plot_buffer(const vel_buffer *b, const std::string &name, const std::string &path,
                 std::string *error);

}  // namespace vrun
