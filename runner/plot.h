// Waveform pictures of buffers, drawn with cairo.
#pragma once

#include <cstdint>
#include <string>

#include "velmor_host.h"
#include "velmor_safe_write.h"

namespace vrun {

// How every picture of a run is drawn: its size in pixels (0 for the
// default: 1200 wide, 172 a channel) and its amplitude scale.
struct PlotStyle {
    int width = 0, height = 0;
    bool db = false;  // dBFS from kPlotFloorDb to 0, mirrored about the middle
};

// What a picture's title names: the buffer, the file --buffer loaded into it
// ("-" for standard input, "" for none) and what ran before the picture was
// drawn (the script with its arguments, "-e" for code, "" for none), so
// that pictures of one buffer before and after a script tell themselves
// apart.
struct PlotTitle {
    std::string name, source, script;
};

constexpr int kPlotMinWidth = 200, kPlotMinHeight = 100, kPlotMaxSide = 16384;
constexpr double kPlotFloorDb = -60;

// Before the script: that path names a .png or .svg file, not a directory,
// that can be made and replaced, as SafeWrite::probe asks the file system.
bool plot_check(const std::string &path, std::string *error);

// That a buffer of that many channels fits a picture of that style (1 to 64
// channels, each lane at least 8 pixels high).
bool plot_fits(int64_t channels, const PlotStyle &style, const std::string &path,
               std::string *error);

// Draws b's channels, one lane each, to path: the smallest and largest
// sample of each pixel column (a line through the samples when there are no
// more frames than columns), a time axis in seconds (in frames when the
// buffer's rate gives no finite duration) and an amplitude grid.  The title
// names what title holds, then the buffer's shape.  Written through *out, a
// SafeWrite opened here: on success it holds the whole picture, which ends as
// a complete one does, to be finished and put in place (out->commit()) with
// the mode of an earlier file of that name; on failure it is empty.
bool plot_buffer(const vel_buffer *b, const PlotTitle &title, const std::string &path,
                 const PlotStyle &style, vhost::SafeWrite *out, std::string *error);

}  // namespace vrun
