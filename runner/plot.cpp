// Waveform pictures of buffers for --plot: checked here, drawn by the plot
// library (plot_draw.h), and written whole or not at all, like every file the
// runner writes, through the host's SafeWrite.
#include "plot.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "plot_draw.h"
#include "velmor_safe_write.h"

namespace vrun {

namespace {

// Draws a buffer as a PNG or SVG picture, the kind taken from the file name. The name, the
// destination and the plot library can be tested without a buffer, and the layout from a channel
// count alone. Drawing checks the name and layout again, opens the SafeWrite, lets the library
// draw into its descriptor and then reads back the ending. Success leaves the output open for the
// caller to finish and place; failure discards it.
enum class Kind { None, Png, Svg };

Kind kind_of(const std::string &path) {
    const std::string name = std::filesystem::path(path).filename().string();
    // Searching the file name alone keeps a dot in a folder's name from counting. A file called
    // just .png still counts as PNG.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return Kind::None;
    const char *ext = name.c_str() + dot;
    if (!strcasecmp(ext, ".png")) return Kind::Png;
    if (!strcasecmp(ext, ".svg")) return Kind::Svg;
    return Kind::None;
}

bool geometry(int64_t channels, const PlotStyle &style, Geometry *g, std::string *why) {
    if (channels < 1 || channels > 64) {
        *why = "a picture takes 1 to 64 channels, the buffer has " + std::to_string(channels);
        return false;
    }
    const int n = static_cast<int>(channels);
    if (style.width) g->width = style.width;
    if (!style.height) {
        // n lanes have n - 1 gaps between them, so one of the n gaps added is taken off again.
        g->height = kTop + n * (kLaneHeight + kLaneGap) - kLaneGap + kBottom;
        return true;
    }
    g->height = style.height;
    const int room = style.height - kTop - kBottom;
    // The normal gap is kept if lanes come out at least four times as high; otherwise the small
    // gap's values stand, whatever their ratio. With a room of 100, 4 channels and a gap of 4, a
    // lane is (100 - 12) / 4 = 22, which passes 16.
    for (int gap : {kLaneGap, kSmallGap}) {
        g->gap = gap;
        g->lane = (room - (n - 1) * gap) / n;
        if (g->lane >= 4 * gap) break;
    }
    if (g->lane >= kMinLane) return true;
    *why = std::to_string(n) + " channels do not fit in a picture " +
           std::to_string(style.height) + " pixels high (each needs " +
           std::to_string(kMinLane + kSmallGap) + "; see --plot-size)";
    return false;
}

// The plot library in the host's folder beside the module, so at
// ../VELMOR_RUN_HOST_DIR/velmor-run-plot.so from the runner's own folder, in
// the build tree as in the install tree; loaded once, on first use.
decltype(&velmor_run_draw_plot) plot_library(std::string *why) {
    // Only a successful load is remembered; after a failure the next call tries again.
    static decltype(&velmor_run_draw_plot) draw = nullptr;
    if (draw) return draw;
    std::vector<char> exe(4096);
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    // readlink cuts a long path without an error and adds no terminating zero, so a result that
    // fills the buffer is refused as possibly cut.
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) {
        *why = "cannot find the runner's own location for its plot library";
        return nullptr;
    }
    std::string self(exe.data(), static_cast<size_t>(n));
    std::string path =
        self.substr(0, self.rfind('/') + 1) + "../" VELMOR_RUN_HOST_DIR "/velmor-run-plot.so";
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a drawing. The
    // handle is never closed, as the pointer kept in draw leads into the library.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle)
        draw = reinterpret_cast<decltype(&velmor_run_draw_plot)>(
            dlsym(handle, "velmor_run_draw_plot"));
    if (!draw) {
        const char *error = dlerror();
        *why = "cannot load the plot library: " + std::string(error ? error : path);
    }
    return draw;
}

// Whether the picture at fd ends as a complete one does: a PNG file with
// its IEND chunk, an SVG file with its closing tag.
bool picture_complete(int fd, bool svg) {
    static const char png_end[] = "IEND\xAE\x42\x60\x82";
    static const char svg_end[] = "</svg>\n";
    const char *end = svg ? svg_end : png_end;
    // Neither ending contains a zero byte, so strlen gives the full length: 8 for PNG, 7 for SVG.
    const size_t n = std::strlen(end);
    struct stat st;
    std::vector<char> tail(n);
    // The size test must come first, or a file shorter than the ending would give pread a negative
    // offset.
    return fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(n) &&
           pread(fd, tail.data(), n, st.st_size - static_cast<off_t>(n)) ==
               static_cast<ssize_t>(n) &&
           std::memcmp(tail.data(), end, n) == 0;
}

}  // namespace

bool plot_check(const std::string &path, std::string *error) {
    if (kind_of(path) == Kind::None) {
        *error = "cannot plot to " + path + ": the name must end in .png or .svg";
        return false;
    }
    std::string why;
    if (vhost::SafeWrite::probe(path, &why) && plot_library(&why)) return true;
    *error = "cannot plot to " + path + ": " + why;
    return false;
}

bool plot_fits(int64_t channels, const PlotStyle &style, const std::string &path,
               std::string *error) {
    Geometry g;
    std::string why;
    if (geometry(channels, style, &g, &why)) return true;
    *error = "cannot plot to " + path + ": " + why;
    return false;
}

bool plot_buffer(const vel_buffer *b, const PlotTitle &title, const std::string &path,
                 const PlotStyle &style, vhost::SafeWrite *out, std::string *error) {
    auto fail = [&](const std::string &why) {
        out->discard();
        *error = "cannot plot to " + path + ": " + why;
        return false;
    };
    const Kind kind = kind_of(path);
    if (kind == Kind::None) return fail("the name must end in .png or .svg");
    Geometry g;
    std::string why;
    auto draw = plot_library(&why);
    // The order matters: the output is opened only once the library is loaded and the layout fits.
    // Whichever step fails first stops the chain and leaves its reason in why.
    if (!draw || !geometry(vhost::buffer_channels(b), style, &g, &why) || !out->open(path, &why) ||
        !draw(b, title, style, g, kind == Kind::Svg, out->fd(), &why))
        return fail(why);
    if (!picture_complete(out->fd(), kind == Kind::Svg))
        return fail("the file written is incomplete: it does not end as a picture does");
    return true;
}

}  // namespace vrun
