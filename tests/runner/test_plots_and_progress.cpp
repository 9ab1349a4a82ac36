// What velmor-run draws: the --plot pictures of buffers, and the --progress
// bars of reads and writes.
#include <cairo.h>

#include <algorithm>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// --plot draws the buffer after the script: a picture of the expected size,
// one lane per channel, with the waveform's colour in it.
TEST_F(Runner, PlotDrawsTheWaveform) {
    Result r = run({"-n", "sound=2:48000", "--plot", "sound=wave.png", "--plot", "sound=wave.svg",
                    "-n", "quiet=1:10", "--plot", "quiet=silent.png", EXAMPLES_DIR "/tone.js"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Pixels of the waveform's blue, lane by lane: a tone at 0.25 covers part
    // of the middle quarter of each lane over all its width; silence a line.
    auto blue_per_lane = [&](const char *file, int lanes) {
        std::vector<int> blue(lanes);
        cairo_surface_t *png = cairo_image_surface_create_from_png(path(file).c_str());
        EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS) << file;
        if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) return blue;
        EXPECT_EQ(cairo_image_surface_get_width(png), 1200) << file;
        EXPECT_EQ(cairo_image_surface_get_height(png), 34 + lanes * 172 - 12 + 40) << file;
        cairo_surface_flush(png);
        const unsigned char *data = cairo_image_surface_get_data(png);
        const int stride = cairo_image_surface_get_stride(png);
        for (int lane = 0; lane < lanes; ++lane)
            for (int y = 34 + lane * 172; y < 34 + lane * 172 + 160; ++y)
                for (int x = 0; x < 1200; ++x) {
                    uint32_t px = *reinterpret_cast<const uint32_t *>(data + y * stride + 4 * x);
                    int r = (px >> 16) & 0xff, b = px & 0xff;
                    if (b - r > 80) ++blue[lane];
                }
        cairo_surface_destroy(png);
        return blue;
    };
    for (int blue : blue_per_lane("wave.png", 2)) {
        EXPECT_GT(blue, 1100 * 10);
        EXPECT_LT(blue, 1100 * 40);
    }
    for (int blue : blue_per_lane("silent.png", 1)) {
        EXPECT_GT(blue, 1000);
        EXPECT_LT(blue, 1200 * 3);
    }
    std::string text = read_text("wave.svg");
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("width=\"1200\""), std::string::npos);
    EXPECT_GT(text.size(), 10000u);
    EXPECT_EQ(names(), (std::vector<std::string>{"silent.png", "wave.png", "wave.svg"}));
}

// --progress draws a bar per read and write on standard error (here not a
// terminal); without it nothing of a bar reaches a pipe.
TEST_F(Runner, ProgressOnlyWhenAsked) {
    write_wav(path("in.wav"), Audio{1, 200000, 48000, 0, std::vector<float>(200000, 0.1f)});
    std::vector<std::string> args = {"-b", "s=in.wav", "-w", "s=out.flac", "-e", "1"};
    Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    args.insert(args.begin(), "--progress");
    for (bool quiet : {false, true}) {
        if (quiet) args.insert(args.begin(), "-q");  // --progress still wins
        r = run(args);
        EXPECT_EQ(r.status, 0);
        // One line per file, redrawn with carriage returns, ending at 100%.
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(r.err.substr(at, nl - at));
        ASSERT_EQ(lines.size(), 2u) << r.err;
        for (size_t i = 0; i < 2; ++i) {
            const std::string what = i == 0 ? "reading in.wav" : "writing out.flac";
            const std::string end = "\rvelmor-run: " + what + " [" + std::string(30, '#') + "] 100%";
            ASSERT_GE(lines[i].size(), end.size()) << lines[i];
            EXPECT_EQ(lines[i].substr(lines[i].size() - end.size()), end);
            EXPECT_EQ(lines[i].rfind("\rvelmor-run: " + what + " [", 0), 0u) << lines[i];
            EXPECT_GE(std::count(lines[i].begin(), lines[i].end(), '\r'), 2) << "redrawn";
        }
    }
}

}  // namespace
}  // namespace runner_test
