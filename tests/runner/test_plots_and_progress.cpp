// What velmor-run draws: the --plot pictures of buffers, and the --progress
// bars of reads and writes.
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <utility>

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

// A PNG the runner drew, pixel by pixel.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xffffff; }
    // The waveform's blue (not the grey of the grid, the lanes or the text).
    bool blue(int x, int y) const {
        uint32_t px = at(x, y);
        return static_cast<int>(px & 0xff) - static_cast<int>((px >> 16) & 0xff) > 80;
    }
};

Picture picture_of(const fs::path &file) {
    Picture p;
    cairo_surface_t *png = cairo_image_surface_create_from_png(file.c_str());
    EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS) << file;
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(png);
        p.width = cairo_image_surface_get_width(png);
        p.height = cairo_image_surface_get_height(png);
        const unsigned char *data = cairo_image_surface_get_data(png);
        const int stride = cairo_image_surface_get_stride(png);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.pixels.push_back(*reinterpret_cast<const uint32_t *>(data + y * stride + 4 * x));
    }
    cairo_surface_destroy(png);
    return p;
}

// Whether the picture's title strip (its top 30 rows, above the first lane)
// shows exactly that text, set as the title is: 13-pixel sans-serif at (56, 20).
bool title_reads(const Picture &p, const std::string &text) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, 30);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, 56, 20);
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const unsigned char *data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    bool same = p.height >= 30;
    for (int y = 0; same && y < 30; ++y)
        for (int x = 0; same && x < p.width; ++x)
            same = (*reinterpret_cast<const uint32_t *>(data + y * stride + 4 * x) & 0xffffff) ==
                   p.at(x, y);
    cairo_surface_destroy(s);
    return same;
}

// The title names the buffer, the file it came from, the script that ran
// before it was drawn (so that pictures before and after one tell
// themselves apart), its shape, and the scales when they are not the plain
// ones.
TEST_F(Runner, PlotTitleNamesTheFile) {
    write_wav(path("in.wav"), Audio{1, 10, 8000, 0, std::vector<float>(10, 0.5f)});
    const std::string shape = "1 channel(s), 10 frames at 8000 Hz";
    struct {
        std::vector<std::string> args;
        std::string title;
    } cases[] = {
        {{"-b", "sound=in.wav", "-e", ""}, "sound (in.wav): " + shape},
        {{"-b", "sound=./in.wav", "--plot-db", "-e", ""},
         "sound (./in.wav): " + shape + ", amplitude in dBFS"},
        {{"-n", "sound=1:10@8000", "-e", ""}, "sound: " + shape},
        {{"-n", "sound=1:10@8000", "-e", "new Buffer('sound').send('sr', 5e-324)"},
         "sound after -e: 1 channel(s), 10 frames at 4.94066e-324 Hz, time in frames"},
        {{"-b", "sound=in.wav", "-w", "sound=out.wav", EXAMPLES_DIR "/normalise.js", "0.5"},
         "sound (in.wav) after " EXAMPLES_DIR "/normalise.js 0.5: " + shape},
        {{"-b", "sound=in.wav", "-e", "1", "x", "y"}, "sound (in.wav) after -e x y: " + shape},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--plot", "sound=p.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Picture p = picture_of(path("p.png"));
        EXPECT_TRUE(title_reads(p, c.title)) << c.title;
        EXPECT_FALSE(title_reads(p, c.title + ".")) << "the comparison sees a dot";
    }
}

// Each lane's channel label stays readable over a waveform at full scale:
// its corner shows the label's grey on the lane's own, and no blue.
TEST_F(Runner, ChannelLabelsStayOverAFullScaleWaveform) {
    Result r = run({"-n", "s=2:4000", "--plot", "s=p.png", "-e",
                    "var b = new Buffer('s'), a = [];"
                    "for (var i = 0; i < 4000; i++) a.push(i % 2 ? 1 : -1);"
                    "b.poke(1, 0, a); b.poke(2, 0, a)"});
    ASSERT_EQ(r.status, 0) << r.err;
    Picture p = picture_of(path("p.png"));
    ASSERT_EQ(p.width, 1200);
    for (int lane = 0; lane < 2; ++lane) {
        SCOPED_TRACE(lane);
        const int top = 34 + lane * 172;
        int blue = 0, text = 0, blue_beside = 0;
        // "ch 1" from x 60, its baseline at top + 13.
        for (int y = top + 3; y < top + 15; ++y) {
            for (int x = 58; x < 80; ++x) {
                blue += p.blue(x, y);
                text += ((p.at(x, y) >> 8) & 0xff) < 0x90;
            }
            blue_beside += p.blue(200, y);
        }
        EXPECT_EQ(blue, 0);
        EXPECT_GT(text, 10);
        EXPECT_GE(blue_beside, 10) << "the waveform covers the rows of the label";
    }
}

// The blue of each column of one lane, as the rows from its top to its
// bottom (-1 for a column with none).
std::vector<std::pair<int, int>> blue_rows(const Picture &p, int top, int bottom) {
    std::vector<std::pair<int, int>> rows(p.width, {-1, -1});
    for (int x = 0; x < p.width; ++x)
        for (int y = top; y < bottom; ++y)
            if (p.blue(x, y)) rows[x] = {rows[x].first < 0 ? y : rows[x].first, y};
    return rows;
}

// A buffer with few frames per column is a line, not dots: from its first
// sample to its last, every column has blue, and each column's blue meets
// its neighbour's.  300 frames is a line through the samples, 1700 columns
// of 1 or 2 frames joined to the column before.
TEST_F(Runner, ShortBuffersAreDrawnAsLines) {
    for (int frames : {300, 1700}) {
        SCOPED_TRACE(frames);
        Result r = run({"-n", "s=1:" + std::to_string(frames), "--plot", "s=p.png", "-e",
                        "var b = new Buffer('s'), a = [];"
                        "for (var i = 0; i < b.framecount(); i++) a.push(0.8 * Math.sin(i));"
                        "b.poke(1, 0, a)"});
        ASSERT_EQ(r.status, 0) << r.err;
        Picture p = picture_of(path("p.png"));
        ASSERT_EQ(p.width, 1200);
        // The lane is x 56..1184, y 34..194; the samples from about 0.5 of a
        // frame's span in at each end.
        auto rows = blue_rows(p, 34, 194);
        int spread = 0;
        for (int x = 56 + 4; x < 1184 - 4; ++x) {
            ASSERT_GE(rows[x].first, 0) << "no blue in column " << x;
            const auto [top, bottom] = rows[x];
            const auto [next_top, next_bottom] = rows[x + 1];
            if (next_top >= 0) {
                EXPECT_TRUE(next_top <= bottom + 1 && next_bottom >= top - 1)
                    << "columns " << x << " and " << x + 1 << " do not meet";
            }
            spread = std::max(spread, bottom - top);
        }
        EXPECT_GT(spread, 20);  // steep enough that separate samples would be dots
    }
}

// --plot-size sets every picture's size, the lanes sharing its height;
// --plot-db puts a sample's height at its level in dBFS, -60 at the middle
// and 0 at the lane's edge.
TEST_F(Runner, PlotSizeAndDbScale) {
    const std::string script = "var b = new Buffer('s');"
                               "b.poke(1, 0, Array(4000).fill(0.1));"
                               "b.poke(2, 0, Array(4000).fill(-0.01))";
    struct {
        bool db;
        double ch1, ch2;  // the expected height in the lane, -1 to 1
    } cases[] = {{false, 0.1, -0.01}, {true, 40.0 / 60, -20.0 / 60}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.db);
        std::vector<std::string> args = {"-n", "s=2:4000", "--plot-size", "640x400",
                                         "--plot", "s=p.png", "--plot", "s=p.svg", "-e", script};
        if (c.db) args.insert(args.begin(), "--plot-db");
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Picture p = picture_of(path("p.png"));
        ASSERT_EQ(p.width, 640);
        ASSERT_EQ(p.height, 400);
        EXPECT_NE(read_text("p.svg").find("width=\"640\" height=\"400\""), std::string::npos);
        // Two lanes in 400 - 34 - 40 pixels with a gap of 12: 157 each.
        const int lane = (400 - 34 - 40 - 12) / 2;
        for (int ch = 0; ch < 2; ++ch) {
            const int top = 34 + ch * (lane + 12);
            const double mid = top + lane / 2.0, half = lane / 2.0 - 4;
            const double want = mid - (ch == 0 ? c.ch1 : c.ch2) * half;
            auto rows = blue_rows(p, top, top + lane);
            const auto [first, last] = rows[320];
            EXPECT_LE(std::abs(first - want), 2) << "channel " << ch + 1 << " at " << first;
            EXPECT_LE(last - first, 2);
        }
    }
}

// --plot-size and the rates of -n: bad values are one line and status 2
// before the script, and so is a picture too low for the buffer's channels;
// one the script makes too low is refused when drawn, with nothing written.
TEST_F(Runner, PlotOptionsAreCheckedBeforeTheScript) {
    const std::string ran = "print('ran')";
    const std::string tiny = "0." + std::string(300, '0') + "1";
    const Case cases[] = {
        {"no x", {"-n", "a=1:1", "--plot", "a=p.png", "--plot-size", "640", "-e", ran}, "", 2, "",
         "velmor-run: --plot-size 640: expected WIDTHxHEIGHT in pixels, such as 1600x400\n"},
        {"sign", {"-n", "a=1:1", "--plot", "a=p.png", "--plot-size", "640x-4", "-e", ran}, "", 2,
         "", "velmor-run: --plot-size 640x-4: expected WIDTHxHEIGHT in pixels, such as 1600x400\n"},
        {"too small", {"-n", "a=1:1", "--plot", "a=p.png", "--plot-size", "199x400", "-e", ran},
         "", 2, "",
         "velmor-run: --plot-size 199x400: WIDTH must be 200 to 16384 and HEIGHT 100 to 16384\n"},
        {"too large",
         {"-n", "a=1:1", "--plot", "a=p.png", "--plot-size", "640x99999999999999999999", "-e",
          ran},
         "", 2, "",
         "velmor-run: --plot-size 640x99999999999999999999: WIDTH must be 200 to 16384 and "
         "HEIGHT 100 to 16384\n"},
        {"no --plot", {"-n", "a=1:1", "--plot-db", "-e", ran}, "", 2, "",
         "velmor-run: --plot-db: no --plot is given\n"},
        {"too many channels for the height",
         {"-n", "a=20:1", "--plot", "a=p.png", "--plot-size", "640x300", "-e", ran}, "", 2, "",
         "velmor-run: cannot plot to p.png: 20 channels do not fit in a picture 300 pixels high "
         "(each needs 12; see --plot-size)\n"},
        {"made too many by the script",
         {"-n", "a=2:1", "--plot", "a=p.png", "--plot-size", "640x300", "-e",
          "new Buffer('a').send('sizeinsamps', 1, 64)"},
         "", 2, "",
         "velmor-run: cannot plot to p.png: 64 channels do not fit in a picture 300 pixels high "
         "(each needs 12; see --plot-size)\n"},
        {"a rate whose durations are not finite", {"-n", "a=1:100000@" + tiny, "-e", ran}, "", 2,
         "",
         "velmor-run: -n a=1:100000@" + tiny +
             ": RATE is too small (a buffer's length at that rate is not a finite number)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        EXPECT_EQ(names(), std::vector<std::string>{});
    }
    // The smallest rate -n takes gives every length a finite number.
    Result r = run({"-n", "a=1:1@0." + std::string(280, '0') + "1", "-e",
                    "var b = new Buffer('a'); b.send('sizeinsamps', 2147483647);"
                    "print(isFinite(b.length()))"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true\n");
}

// A rate the script sets that leaves no finite duration, or durations so long
// or short that seconds need exponents, still gives a picture: a frame axis
// for the first, seconds for the others.
TEST_F(Runner, PlotsOfAnyRateEnd) {
    for (const char *rate : {"5e-324", "1e-300", "1e300", "1.7976931348623157e308", "NaN",
                             "Infinity"}) {
        SCOPED_TRACE(rate);
        Result r = run({"-n", "s=1:100000", "--plot", "s=p.png", "--plot", "s=p.svg", "-e",
                        "var b = new Buffer('s'); b.send('sr', " + std::string(rate) + ");"
                        "b.poke(1, 0, Array(100000).fill(0.5)); print(b.length())"});
        EXPECT_EQ(r.status, 0) << r.err;
        Picture p = picture_of(path("p.png"));
        EXPECT_EQ(p.width, 1200);
        int blue = 0;
        for (int x = 56; x < 1184; ++x) blue += p.blue(x, 34 + 42);  // the row of 0.5
        EXPECT_GT(blue, 1100);
    }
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
