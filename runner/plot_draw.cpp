// The waveform pictures of --plot drawn with cairo: each channel's lane, as
// PNG or SVG, written to the file that the runner opened.
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "plot_draw.h"
#include "velmor_safe_write.h"

namespace vrun {

namespace {

// The grey of a lane's background (its blue a hundredth more).
constexpr double kLaneShade = 0.97;

// In pixels between samples from which each sample of a line gets a dot.
constexpr double kDotSpacing = 6;

cairo_status_t to_fd(void *closure, const unsigned char *data, unsigned int length) {
    int fd = *static_cast<int *>(closure);
    return vhost::write_all(fd, data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// A sample's height in its lane, -1.05 to 1.05: the sample itself, or on the
// dBFS scale its magnitude from kPlotFloorDb (0) to 0 dBFS (1) with its sign.
// Both are monotonic, so a column's extremes map to the extremes' heights.
double level(float v, bool db) {
    if (!db) return std::clamp(static_cast<double>(v), -1.05, 1.05);
    const double magnitude = std::fabs(static_cast<double>(v));
    if (magnitude == 0) return 0;
    const double l = std::clamp((20 * std::log10(magnitude) - kPlotFloorDb) / -kPlotFloorDb,
                                0.0, 1.05);
    return v < 0 ? -l : l;
}

// The time axis: seconds when the buffer's rate gives a finite duration,
// else frames.  Ticks at a step of 1, 2 or 5 times a power of ten (whole
// frames at least), about eight of them; counted, so a span or step that is
// not a usable number gives no ticks rather than a loop that never ends.
struct Axis {
    bool in_seconds = true;
    double span = 0, step = 0;
    int ticks = 0;
};

double nice_step(double span) {
    const double rough = span / 8;
    if (!(rough > 0) || !std::isfinite(rough)) return 0;
    const double power = std::pow(10, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= rough) return m * power;
    return 10 * power;
}

Axis time_axis(int64_t frames, double rate) {
    Axis a;
    const double seconds = rate > 0 && std::isfinite(rate) ? frames / rate : INFINITY;
    a.step = nice_step(seconds);
    a.span = seconds;
    if (!std::isfinite(seconds) || (frames > 0 && !(a.step > 0 && std::isfinite(a.step)))) {
        a.in_seconds = false;
        a.span = static_cast<double>(frames);
        a.step = std::max(1.0, nice_step(a.span));
    }
    if (a.span > 0 && a.step > 0 && std::isfinite(a.span / a.step))
        a.ticks = static_cast<int>(std::min(100.0, std::floor(a.span / a.step + 1e-9) + 1));
    return a;
}

std::string tick_label(const Axis &a, int i) {
    const double t = i * a.step;
    char text[48];
    if (!a.in_seconds) {
        std::snprintf(text, sizeof text, a.span < 1e9 ? "%.0f" : "%g", t);
        return text;
    }
    const int decimals =
        a.step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(a.step) - 1e-9));
    if (decimals <= 6 && a.span < 1e7)
        std::snprintf(text, sizeof text, "%.*f s", decimals, t);
    else
        std::snprintf(text, sizeof text, "%g s", t);
    return text;
}

std::string title_of(const vel_buffer *b, const PlotTitle &t, const PlotStyle &style,
                     const Axis &axis) {
    char shape[160];
    std::snprintf(shape, sizeof shape, ": %lld channel(s), %lld frames at %g Hz",
                  static_cast<long long>(vhost::buffer_channels(b)),
                  static_cast<long long>(vhost::buffer_frames(b)), vhost::buffer_rate(b));
    std::string title = t.name;
    if (!t.source.empty()) title += " (" + (t.source == "-" ? "standard input" : t.source) + ")";
    if (!t.script.empty()) title += " after " + t.script;
    title += shape;
    if (!axis.in_seconds) title += ", time in frames";
    if (style.db) title += ", amplitude in dBFS";
    return vhost::console_escape(title);
}

// The amplitude grid of one lane: its heights, and their labels in the order
// they are placed (a label too close to one placed before is left out). On
// the dBFS scale only the upper half and the middle are labelled.
struct GridLine {
    double at;
    const char *label;
};

std::vector<GridLine> grid(bool db) {
    if (!db) return {{0, "0"}, {1, "1"}, {-1, "-1"}, {0.5, nullptr}, {-0.5, nullptr}};
    std::vector<GridLine> lines = {{0, "-inf"}};
    for (auto [dbfs, label] : {std::pair<double, const char *>{0, "0"}, {-24, "-24"},
                               {-48, "-48"}, {-12, "-12"}, {-6, "-6"}}) {
        const double at = (dbfs - kPlotFloorDb) / -kPlotFloorDb;
        lines.push_back({at, label});
        lines.push_back({-at, nullptr});
    }
    return lines;
}

void set_grey(cairo_t *cr, double grey) { cairo_set_source_rgb(cr, grey, grey, grey); }

// The smallest and largest sample of each column's frames, together with
// the last frame of the column before, so that neighbouring columns join.
void draw_columns(cairo_t *cr, const float *samples, int64_t channels, int64_t ch,
                  int64_t frames, const Geometry &g, double mid, double half, bool db) {
    const int plot_width = g.plot_width();
    for (int x = 0; x < plot_width; ++x) {
        int64_t from = static_cast<int64_t>(static_cast<double>(x) * frames / plot_width);
        int64_t to = static_cast<int64_t>(static_cast<double>(x + 1) * frames / plot_width);
        to = std::min(std::max(to, from + 1), frames);
        float lo = INFINITY, hi = -INFINITY;
        for (int64_t f = from > 0 ? from - 1 : 0; f < to; ++f) {
            float v = samples[f * channels + ch];
            if (std::isnan(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (lo > hi) continue;
        double y_hi = mid - level(hi, db) * half, y_lo = mid - level(lo, db) * half;
        double top = std::floor(y_hi), bottom = std::max(top + 1, std::ceil(y_lo));
        cairo_rectangle(cr, kLeft + x, top, 1, bottom - top);
    }
    cairo_fill(cr);
}

// No more frames than columns: a line through the samples, each at the middle
// of its frame's span, broken by NaN; a dot on each when they lie apart.
void draw_line(cairo_t *cr, const float *samples, int64_t channels, int64_t ch, int64_t frames,
               const Geometry &g, double mid, double half, bool db) {
    const double spacing = static_cast<double>(g.plot_width()) / frames;
    auto point = [&](int64_t f, double *x, double *y) {
        float v = samples[f * channels + ch];
        if (std::isnan(v)) return false;
        *x = kLeft + (f + 0.5) * spacing;
        *y = mid - level(v, db) * half;
        return true;
    };
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    bool open = false;
    double x, y;
    for (int64_t f = 0; f < frames; ++f) {
        if (!point(f, &x, &y)) {
            open = false;
            continue;
        }
        // A segment starts with a point of its own, so a lone sample still
        // shows as a round cap.
        if (!open) cairo_move_to(cr, x, y);
        cairo_line_to(cr, x, y);
        open = true;
    }
    cairo_stroke(cr);
    if (spacing < kDotSpacing) return;
    for (int64_t f = 0; f < frames; ++f) {
        if (!point(f, &x, &y)) continue;
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, 2.25, 0, 2 * M_PI);
    }
    cairo_fill(cr);
}

// Where a tick of the time axis lies, at the middle of a pixel.
double tick_x(const Axis &axis, int i, const Geometry &g) {
    return std::round(kLeft + i * axis.step / axis.span * g.plot_width()) + 0.5;
}

// A white page and the title; the labels after it are smaller.
void draw_title(cairo_t *cr, const std::string &title) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    set_grey(cr, 0.1);
    cairo_move_to(cr, kLeft, 20);
    cairo_show_text(cr, title.c_str());
    cairo_set_font_size(cr, 11);
}

// Where one channel's lane lies: its top, its middle (amplitude 0) and the
// height of amplitude 1.
struct Lane {
    double top, mid, half;
};

Lane lane_of(const Geometry &g, int64_t ch) {
    const double top = g.lane_top(ch);
    return {top, top + g.lane / 2.0, std::max(1.0, g.lane / 2.0 - 4)};
}

// A lane's background, its amplitude grid with labels, and its time ticks.
void draw_lane_grid(cairo_t *cr, const Geometry &g, const Lane &l, const Axis &axis, bool db) {
    const int plot_width = g.plot_width();
    cairo_set_source_rgb(cr, kLaneShade, kLaneShade, kLaneShade + 0.01);
    cairo_rectangle(cr, kLeft, l.top, plot_width, g.lane);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    std::vector<double> labelled;
    for (const GridLine &line : grid(db)) {
        double y = std::round(l.mid - line.at * l.half) + 0.5;
        set_grey(cr, line.at == 0 ? 0.6 : 0.82);
        cairo_move_to(cr, kLeft, y);
        cairo_line_to(cr, kLeft + plot_width, y);
        cairo_stroke(cr);
        if (!line.label || std::any_of(labelled.begin(), labelled.end(),
                                       [&](double at) { return std::fabs(at - y) < 11; }))
            continue;
        labelled.push_back(y);
        cairo_text_extents_t ext;
        cairo_text_extents(cr, line.label, &ext);
        set_grey(cr, 0.3);
        cairo_move_to(cr, kLeft - 6 - ext.x_advance, y + 4);
        cairo_show_text(cr, line.label);
    }
    set_grey(cr, 0.88);
    for (int i = 0; i < axis.ticks; ++i) {
        double x = tick_x(axis, i, g);
        cairo_move_to(cr, x, l.top);
        cairo_line_to(cr, x, l.top + g.lane);
        cairo_stroke(cr);
    }
}

// The channel's number in its lane's corner, when the lane has room for it,
// over the samples on a patch of the lane's own colour, so that a waveform
// at full scale does not cover it.
void draw_lane_name(cairo_t *cr, const Geometry &g, const Lane &l, int64_t ch) {
    if (g.lane < 20) return;
    char lane[32];
    std::snprintf(lane, sizeof lane, "ch %lld", static_cast<long long>(ch + 1));
    cairo_text_extents_t ext;
    cairo_text_extents(cr, lane, &ext);
    cairo_set_source_rgb(cr, kLaneShade, kLaneShade, kLaneShade + 0.01);
    cairo_rectangle(cr, kLeft + 1, l.top + 1, std::ceil(ext.x_advance) + 6, 16);
    cairo_fill(cr);
    set_grey(cr, 0.3);
    cairo_move_to(cr, kLeft + 4, l.top + 13);
    cairo_show_text(cr, lane);
}

// One channel's samples, kept inside its lane.
void draw_lane_samples(cairo_t *cr, const vel_buffer *b, int64_t ch, const Geometry &g,
                       const Lane &l, bool db) {
    const int64_t channels = vhost::buffer_channels(b), frames = vhost::buffer_frames(b);
    const float *samples = vhost::buffer_samples(b);
    if (frames == 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, kLeft, l.top, g.plot_width(), g.lane);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.12, 0.38, 0.72);
    if (frames <= g.plot_width())
        draw_line(cr, samples, channels, ch, frames, g, l.mid, l.half, db);
    else
        draw_columns(cr, samples, channels, ch, frames, g, l.mid, l.half, db);
    cairo_restore(cr);
}

// The time axis under the last lane, with its ticks and their labels.
void draw_time_axis(cairo_t *cr, const Geometry &g, int64_t channels, const Axis &axis) {
    double axis_y = g.lane_top(channels) - g.gap + 0.5;
    set_grey(cr, 0.3);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, kLeft, axis_y);
    cairo_line_to(cr, kLeft + g.plot_width(), axis_y);
    cairo_stroke(cr);
    for (int i = 0; i < axis.ticks; ++i) {
        double x = tick_x(axis, i, g);
        cairo_move_to(cr, x, axis_y);
        cairo_line_to(cr, x, axis_y + 5);
        cairo_stroke(cr);
        std::string label = tick_label(axis, i);
        cairo_text_extents_t ext;
        cairo_text_extents(cr, label.c_str(), &ext);
        cairo_move_to(cr, std::min(x - ext.width / 2, g.width - kRight - ext.width), axis_y + 18);
        cairo_show_text(cr, label.c_str());
    }
}

void draw(cairo_t *cr, const vel_buffer *b, const PlotTitle &title, const PlotStyle &style,
          const Geometry &g) {
    const int64_t channels = vhost::buffer_channels(b);
    const Axis axis = time_axis(vhost::buffer_frames(b), vhost::buffer_rate(b));
    draw_title(cr, title_of(b, title, style, axis));
    for (int64_t ch = 0; ch < channels; ++ch) {
        const Lane l = lane_of(g, ch);
        draw_lane_grid(cr, g, l, axis, style.db);
        draw_lane_samples(cr, b, ch, g, l, style.db);
        draw_lane_name(cr, g, l, ch);
    }
    draw_time_axis(cr, g, channels, axis);
}

}  // namespace

}  // namespace vrun

extern "C" bool velmor_run_draw_plot(const vel_buffer *b, const vrun::PlotTitle &title,
                                     const vrun::PlotStyle &style,
                                     const vrun::Geometry &g, bool svg, int fd,
                                     std::string *why) {
    using namespace vrun;
    cairo_status_t status;
    if (!svg) {
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height);
        cairo_t *cr = cairo_create(s);
        draw(cr, b, title, style, g);
        cairo_destroy(cr);
        status = cairo_surface_write_to_png_stream(s, to_fd, &fd);
        cairo_surface_destroy(s);
    } else {
        cairo_surface_t *s = cairo_svg_surface_create_for_stream(to_fd, &fd, g.width, g.height);
        cairo_t *cr = cairo_create(s);
        draw(cr, b, title, style, g);
        cairo_destroy(cr);
        cairo_surface_finish(s);
        status = cairo_surface_status(s);
        cairo_surface_destroy(s);
    }
    if (status == CAIRO_STATUS_SUCCESS) return true;
    *why = cairo_status_to_string(status);
    return false;
}
