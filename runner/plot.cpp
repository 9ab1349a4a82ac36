// Waveform pictures of buffers for --plot: each channel's lane drawn with
// cairo as PNG or SVG, and written whole or not at all, like every file the
// runner writes, through the host's SafeWrite.
#include "plot.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "velmor_safe_write.h"

namespace vrun {

namespace {

constexpr int kWidth = 1200;
constexpr int kLaneHeight = 160, kLaneGap = 12;
constexpr int kLeft = 56, kRight = 16, kTop = 34, kBottom = 40;

enum class Kind { None, Png, Svg };

Kind kind_of(const std::string &path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return Kind::None;
    const char *ext = name.c_str() + dot;
    if (!strcasecmp(ext, ".png")) return Kind::Png;
    if (!strcasecmp(ext, ".svg")) return Kind::Svg;
    return Kind::None;
}

cairo_status_t to_fd(void *closure, const unsigned char *data, unsigned int length) {
    int fd = *static_cast<int *>(closure);
    while (length) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
        data += n;
        length -= static_cast<unsigned>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

// A step for the time axis of 1, 2 or 5 times a power of ten seconds, giving
// about eight labels.
double time_step(double seconds) {
    double rough = seconds / 8;
    if (!(rough > 0)) return 1;
    double power = std::pow(10, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= rough) return m * power;
    return 10 * power;
}

std::string seconds_label(double t, double step) {
    int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    char text[32];
    std::snprintf(text, sizeof text, "%.*f s", decimals, t);
    return text;
}

void draw(cairo_t *cr, const vel_buffer *b, const std::string &name) {
    const int64_t channels = vhost::buffer_channels(b), frames = vhost::buffer_frames(b);
    const double rate = vhost::buffer_rate(b);
    const float *samples = vhost::buffer_samples(b);
    const int plot_width = kWidth - kLeft - kRight;

    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    char title[256];
    std::snprintf(title, sizeof title, "%s: %lld channel(s), %lld frames at %g Hz", name.c_str(),
                  static_cast<long long>(channels), static_cast<long long>(frames), rate);
    cairo_move_to(cr, kLeft, 20);
    cairo_show_text(cr, title);
    cairo_set_font_size(cr, 11);

    const double seconds = rate > 0 ? frames / rate : 0;
    const double step = time_step(seconds);
    std::vector<float> low(plot_width), high(plot_width);
    for (int64_t ch = 0; ch < channels; ++ch) {
        const double top = kTop + ch * (kLaneHeight + kLaneGap);
        const double mid = top + kLaneHeight / 2.0, half = kLaneHeight / 2.0 - 4;
        // Lane, amplitude grid at -1, -0.5, 0, 0.5, 1 and its labels.
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.98);
        cairo_rectangle(cr, kLeft, top, plot_width, kLaneHeight);
        cairo_fill(cr);
        cairo_set_line_width(cr, 1);
        for (double a : {1.0, 0.5, 0.0, -0.5, -1.0}) {
            double y = std::round(mid - a * half) + 0.5;
            cairo_set_source_rgb(cr, a == 0 ? 0.6 : 0.82, a == 0 ? 0.6 : 0.82, a == 0 ? 0.6 : 0.82);
            cairo_move_to(cr, kLeft, y);
            cairo_line_to(cr, kLeft + plot_width, y);
            cairo_stroke(cr);
            if (a == 0.5 || a == -0.5) continue;
            char label[16];
            std::snprintf(label, sizeof label, "%g", a);
            cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
            cairo_move_to(cr, kLeft - 24, y + 4);
            cairo_show_text(cr, label);
        }
        for (double t = 0; step > 0 && t <= seconds + 1e-9; t += step) {
            double x = std::round(kLeft + t / seconds * plot_width) + 0.5;
            if (!(seconds > 0)) break;
            cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
            cairo_move_to(cr, x, top);
            cairo_line_to(cr, x, top + kLaneHeight);
            cairo_stroke(cr);
        }
        char lane[32];
        std::snprintf(lane, sizeof lane, "ch %lld", static_cast<long long>(ch + 1));
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_move_to(cr, kLeft + 4, top + 13);
        cairo_show_text(cr, lane);

        // The smallest and largest sample of each column's frames; a column
        // with none (fewer frames than columns) takes its nearest frame.
        if (frames == 0) continue;
        for (int x = 0; x < plot_width; ++x) {
            int64_t from = static_cast<int64_t>(static_cast<double>(x) * frames / plot_width);
            int64_t to = static_cast<int64_t>(static_cast<double>(x + 1) * frames / plot_width);
            to = std::max(to, from + 1);
            float lo = INFINITY, hi = -INFINITY;
            for (int64_t f = from; f < to && f < frames; ++f) {
                float v = samples[f * channels + ch];
                if (std::isnan(v)) continue;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            low[x] = lo;
            high[x] = hi;
        }
        cairo_save(cr);
        cairo_rectangle(cr, kLeft, top, plot_width, kLaneHeight);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0.12, 0.38, 0.72);
        for (int x = 0; x < plot_width; ++x) {
            if (low[x] > high[x]) continue;
            double y_hi = mid - std::clamp(high[x], -1.05f, 1.05f) * half;
            double y_lo = mid - std::clamp(low[x], -1.05f, 1.05f) * half;
            double from = std::floor(y_hi), to = std::max(from + 1, std::ceil(y_lo));
            cairo_rectangle(cr, kLeft + x, from, 1, to - from);
        }
        cairo_fill(cr);
        cairo_restore(cr);
    }
    // The time axis under the last lane.
    double axis = kTop + channels * (kLaneHeight + kLaneGap) - kLaneGap + 0.5;
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_move_to(cr, kLeft, axis);
    cairo_line_to(cr, kLeft + plot_width, axis);
    cairo_stroke(cr);
    for (double t = 0; seconds > 0 && t <= seconds + 1e-9; t += step) {
        double x = std::round(kLeft + t / seconds * plot_width) + 0.5;
        cairo_move_to(cr, x, axis);
        cairo_line_to(cr, x, axis + 5);
        cairo_stroke(cr);
        std::string label = seconds_label(t, step);
        cairo_text_extents_t ext;
        cairo_text_extents(cr, label.c_str(), &ext);
        cairo_move_to(cr, std::min(x - ext.width / 2, kWidth - kRight - ext.width), axis + 18);
        cairo_show_text(cr, label.c_str());
    }
}

}  // namespace

bool plot_check(const std::string &path, std::string *error) {
    if (kind_of(path) == Kind::None) {
        *error = "cannot plot to " + path + ": the name must end in .png or .svg";
        return false;
    }
    std::string why;
    if (vhost::SafeWrite::check(path, &why)) return true;
    *error = "cannot plot to " + path + ": " + why;
    return false;
}

bool plot_buffer(const vel_buffer *b, const std::string &name, const std::string &path,
                 std::string *error) {
    if (!plot_check(path, error)) return false;
    const int64_t channels = vhost::buffer_channels(b);
    if (channels < 1 || channels > 64) {
        *error = "cannot plot to " + path + ": a picture takes 1 to 64 channels, the buffer has " +
                 std::to_string(channels);
        return false;
    }
    const int height = kTop + static_cast<int>(channels) * (kLaneHeight + kLaneGap) - kLaneGap +
                       kBottom;

    vhost::SafeWrite out;
    std::string why;
    if (!out.open(path, &why)) {
        *error = "cannot plot to " + path + ": " + why;
        return false;
    }
    int fd = out.fd();
    cairo_status_t status;
    if (kind_of(path) == Kind::Png) {
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, height);
        cairo_t *cr = cairo_create(s);
        draw(cr, b, name);
        cairo_destroy(cr);
        status = cairo_surface_write_to_png_stream(s, to_fd, &fd);
        cairo_surface_destroy(s);
    } else {
        cairo_surface_t *s = cairo_svg_surface_create_for_stream(to_fd, &fd, kWidth, height);
        cairo_t *cr = cairo_create(s);
        draw(cr, b, name);
        cairo_destroy(cr);
        cairo_surface_finish(s);
        status = cairo_surface_status(s);
        cairo_surface_destroy(s);
    }
    if (status != CAIRO_STATUS_SUCCESS) why = cairo_status_to_string(status);
    if (status != CAIRO_STATUS_SUCCESS || !out.commit(&why)) {
        *error = "cannot plot to " + path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace vrun
