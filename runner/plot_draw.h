// The drawing of plot pictures with cairo, in a library of the runner's own,
// velmor-run-plot.so in the host's folder, that the runner loads only for a
// run that plots: cairo and the libraries it brings would take every run's
// start a quarter longer.
#pragma once

#include <string>

#include "plot.h"

namespace vrun {

constexpr int kWidth = 1200;
constexpr int kLaneHeight = 160, kLaneGap = 12, kSmallGap = 4, kMinLane = 8;
constexpr int kLeft = 56, kRight = 16, kTop = 34, kBottom = 40;

// Where the lanes lie.  With a height given, the lanes share what the title
// and the time axis leave, with narrower gaps when the lanes would be low.
struct Geometry {
    int width = kWidth, height = 0, lane = kLaneHeight, gap = kLaneGap;
    int plot_width() const { return width - kLeft - kRight; }
    double lane_top(int64_t ch) const { return kTop + ch * (lane + gap); }
};

}  // namespace vrun

// Draws the picture of b (plot_buffer) with geometry g to fd, as SVG or
// else PNG; false with cairo's reason in *why.
extern "C" __attribute__((visibility("default"))) bool velmor_run_draw_plot(
    const vel_buffer *b, const vrun::PlotTitle &title, const vrun::PlotStyle &style,
    const vrun::Geometry &g, bool svg, int fd, std::string *why);
