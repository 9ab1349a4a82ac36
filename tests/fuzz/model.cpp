// The reference model.  Everything here follows the documented behaviour of
// Buffer and of the minimal host's buffers; nothing is taken from the module.
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fuzz {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The full paths of the directory's files, set by set_file_dir.
char path_text[kNumPaths][512];
// The order has to agree with the kPath indices: kPrims picks its path texts by kPathF0 and the
// rest, while set_file_dir fills path_text by position in this table.
const char *const kPathNames[kNumPaths] = {"f0.wav", "f1.wav", "junk.wav", "f.txt", "none/f.wav"};
// The string is made on first use and not destroyed, so it can be reached from other static
// initialisers and during exit, whatever order those run in.
std::string &dir_text() {
    static std::string *d = new std::string;
    return *d;
}

const char kCountLine[] =
    "js: buffer requires one argument -- the name of the buffer~ to reference";
const char kStringLine[] = "js: buffer requires one argument which should be a string";
const char kPeekLine[] = "js: buffer peek() requires at least 2 arguments (channel, index)";
const char kPokeLine[] = "js: buffer poke() requires 3 arguments (channel, index, value)";
const char kInvalidLine[] = "js: Buffer poke method received invalid sample value";

// Stricter than having a num: '2' and true carry usable numbers in kPrims, and to_number hands
// them out for channels and indices, but as sample values they do not count as numbers.
bool is_number(const Prim &p) { return p.kind == 'i' || p.kind == 'd'; }

// Channels count from 1. With 2 channels, -3 and 0 give 1, and 7 gives 2. With no channels the
// result can be 0 or 1 and means nothing, so callers test channels > 0 first.
int64_t clamp_channel(int64_t ch, int64_t channels) {
    if (ch <= 1) return 1;
    return ch < channels ? ch : channels;
}

}  // namespace

// A row holds the JavaScript source, a kind letter, the number the value converts to (NaN also for
// the kinds that throw on conversion) and, for strings, the text. Sources must be unique, since
// prim_index takes the first match. The path rows point into path_text, so they show whatever
// set_file_dir last wrote there. They must stay together and in kPath order for path_prim.
const Prim kPrims[] = {
    // int32
    {"0", 'i', 0, nullptr},
    {"1", 'i', 1, nullptr},
    {"2", 'i', 2, nullptr},
    {"3", 'i', 3, nullptr},
    {"4", 'i', 4, nullptr},
    {"5", 'i', 5, nullptr},
    {"7", 'i', 7, nullptr},
    {"10", 'i', 10, nullptr},
    {"16", 'i', 16, nullptr},
    {"63", 'i', 63, nullptr},
    {"64", 'i', 64, nullptr},
    {"65", 'i', 65, nullptr},
    {"100", 'i', 100, nullptr},
    {"1000", 'i', 1000, nullptr},
    {"-1", 'i', -1, nullptr},
    {"-3", 'i', -3, nullptr},
    {"-64", 'i', -64, nullptr},
    {"2147483647", 'i', 2147483647.0, nullptr},
    {"-2147483648", 'i', -2147483648.0, nullptr},
    {"16777217", 'i', 16777217, nullptr},
    {"16777219", 'i', 16777219, nullptr},
    {"268435453", 'i', 268435453, nullptr},
    {"268435454", 'i', 268435454, nullptr},
    // doubles
    {"0.5", 'd', 0.5, nullptr},
    {"1.9", 'd', 1.9, nullptr},
    {"-0.5", 'd', -0.5, nullptr},
    {"-0", 'd', -0.0, nullptr},
    {"2.5", 'd', 2.5, nullptr},
    {"0.1", 'd', 0.1, nullptr},
    {"1e40", 'd', 1e40, nullptr},
    {"-1e40", 'd', -1e40, nullptr},
    {"1e300", 'd', 1e300, nullptr},
    {"-1e300", 'd', -1e300, nullptr},
    {"2147483648", 'd', 2147483648.0, nullptr},
    {"-2147483649", 'd', -2147483649.0, nullptr},
    {"4294967296", 'd', 4294967296.0, nullptr},
    {"4294967297", 'd', 4294967297.0, nullptr},
    {"-4294967295", 'd', -4294967295.0, nullptr},
    {"3.4028235677973366e38", 'd', 3.4028235677973366e38, nullptr},
    {"1e-46", 'd', 1e-46, nullptr},
    {"1.401298464324817e-45", 'd', 1.401298464324817e-45, nullptr},
    {"NaN", 'd', kNaN, nullptr},
    {"Infinity", 'd', kInf, nullptr},
    {"-Infinity", 'd', -kInf, nullptr},
    {"9.3e18", 'd', 9.3e18, nullptr},
    {"-9.3e18", 'd', -9.3e18, nullptr},
    {"1099511627776", 'd', 1099511627776.0, nullptr},
    // the frames of long buffers: past 2^31, at and past 2^32, the last
    {"2147483649", 'd', 2147483649.0, nullptr},
    {"4294967295", 'd', 4294967295.0, nullptr},
    {"4294967359", 'd', 4294967359.0, nullptr},
    // strings
    {"''", 's', 0, ""},
    {"'2'", 's', 2, "2"},
    {"' 3 '", 's', 3, " 3 "},
    {"'1.5'", 's', 1.5, "1.5"},
    {"'abc'", 's', kNaN, "abc"},
    {"'0x10'", 's', 16, "0x10"},
    {"'-1'", 's', -1, "-1"},
    {"'1e3'", 's', 1000, "1e3"},
    {"'Infinity'", 's', kInf, "Infinity"},
    {"'\\u00e9'", 's', kNaN, "\xc3\xa9"},
    {"'\\ud800'", 's', kNaN, "\xef\xbf\xbd"},
    {"'clear'", 's', kNaN, "clear"},
    // buffer names and messages
    {"'a'", 's', kNaN, "a"},
    {"'b'", 's', kNaN, "b"},
    {"'c'", 's', kNaN, "c"},
    {"'d'", 's', kNaN, "d"},
    {"'sizeinsamps'", 's', kNaN, "sizeinsamps"},
    {"'samps'", 's', kNaN, "samps"},
    {"'size'", 's', kNaN, "size"},
    {"'setsize'", 's', kNaN, "setsize"},
    {"'normalize'", 's', kNaN, "normalize"},
    {"'sr'", 's', kNaN, "sr"},
    {"'ping'", 's', kNaN, "ping"},
    {"'anything'", 's', kNaN, "anything"},
    {"'read'", 's', kNaN, "read"},
    {"'write'", 's', kNaN, "write"},
    // the directory's files, by the global D that holds its path
    {"(D + '/f0.wav')", 's', kNaN, path_text[kPathF0]},
    {"(D + '/f1.wav')", 's', kNaN, path_text[kPathF1]},
    {"(D + '/junk.wav')", 's', kNaN, path_text[kPathJunk]},
    {"(D + '/f.txt')", 's', kNaN, path_text[kPathText]},
    {"(D + '/none/f.wav')", 's', kNaN, path_text[kPathNoDir]},
    // the rest
    {"true", 'b', 1, nullptr},
    {"false", 'b', 0, nullptr},
    {"null", 'n', 0, nullptr},
    {"undefined", 'u', kNaN, nullptr},
    {"Symbol()", 'y', kNaN, nullptr},
    {"10n", 'g', kNaN, nullptr},
    // the ends of the 64-bit range: 2^63, the double below it, -2^63, the
    // double below that, 2^64
    {"9223372036854775808", 'd', 9223372036854775808.0, nullptr},
    {"9223372036854774784", 'd', 9223372036854774784.0, nullptr},
    {"-9223372036854775808", 'd', -9223372036854775808.0, nullptr},
    {"-9223372036854777856", 'd', -9223372036854777856.0, nullptr},
    {"18446744073709551616", 'd', 18446744073709551616.0, nullptr},
};
const int kNumPrims = sizeof kPrims / sizeof kPrims[0];
// Leaves out the last five rows, the ends of the 64-bit range, which edge_prim still reaches by
// their source text. A new common row has to go above those five, or this count shifts onto the
// wrong rows.
const int kNumCommonPrims = kNumPrims - 5;

// The rows are looked up once, on the first call, and a source missing from kPrims aborts there.
// which wraps round the table and must not be negative, because the remainder would then be a
// negative index. If kNumEdges outgrew the list, the extra places would quietly hold 0, the row of
// the integer 0.
int edge_prim(int which) {
    static const int edges[kNumEdges] = {
        prim_index("Infinity"),
        prim_index("-Infinity"),
        prim_index("9223372036854775808"),
        prim_index("9223372036854774784"),
        prim_index("-9223372036854775808"),
        prim_index("-9223372036854777856"),
        prim_index("18446744073709551616"),
        prim_index("9.3e18"),
        prim_index("-9.3e18"),
        prim_index("1e300"),
        prim_index("2147483647"),
        prim_index("-2147483648"),
        prim_index("2147483648"),
        prim_index("-2147483649"),
        prim_index("4294967296"),
        prim_index("NaN"),
    };
    return edges[which % kNumEdges];
}

// Compares the source text exactly, so '1e3' with its quotes is a different row from a bare
// number. A source that is not in the table aborts, so that a misspelt row cannot pass as some
// other value.
int prim_index(const char *src) {
    for (int i = 0; i < kNumPrims; ++i)
        if (std::strcmp(kPrims[i].src, src) == 0) return i;
    std::abort();
}

// Judges the count after the cut to a whole number: NaN passes because to_int64 makes it 0,
// negative counts pass, and 1000.9 would pass as 1000. What lies between 1000 and kDenseLimit is
// turned down, as a peek of that size would really build the list, while one above the limit gives
// null without reading.
bool count_ok(const Prim &p) {
    if (std::isnan(p.num)) return true;
    double t = std::trunc(p.num);
    return t <= 1000 || t >= double(kDenseLimit);
}

// Has to run before a Model is constructed, because the constructor uses the junk path as a key in
// files. Until then the paths are empty strings. A later call changes the texts that kPrims shows
// but not the keys already in a model. A path longer than 511 characters is cut.
void set_file_dir(const std::string &dir) {
    dir_text() = dir;
    for (int i = 0; i < kNumPaths; ++i)
        std::snprintf(path_text[i], sizeof path_text[i], "%s/%s", dir.c_str(), kPathNames[i]);
}

const std::string &file_dir() { return dir_text(); }

const char *file_path(int which) { return path_text[which]; }

// Counts on from the row of f0.wav, so it is right only while the path rows in kPrims are adjacent
// and in kPath order.
int path_prim(int which) {
    static const int first = prim_index("(D + '/f0.wav')");
    return first + which;
}

bool is_file_path(const std::string &path) {
    for (int i = 0; i < kNumPaths; ++i)
        if (path == path_text[i]) return true;
    return false;
}

// num is what to_number returns when the object stands as a channel, index or count. As the value
// of a poke the object's num is not used: the list stays empty.
const ObjectText kObjects[] = {
    {"({})", kNaN},
    {"new Float32Array([1, 2])", kNaN},
    {"new String('a')", kNaN},
    {"({length: 2, 0: 5, 1: 6})", kNaN},
    {"new Number(3)", 3},
    {"(function () {})", kNaN},
};
const int kNumObjects = sizeof kObjects / sizeof kObjects[0];

// Resize::name is an index into this table. The empty name makes a script object without a buffer
// reference, so seen finds nothing for it.
const char *const kNames[] = {"a", "b", "c", "", "d"};

// Cuts toward zero and stops at the ends of the range: 1.9 gives 1, -0.5 gives 0, 9.3e18 gives
// INT64_MAX, NaN gives 0. The comparisons must come before the cast, since casting a double
// outside the range is undefined. count_from rounds instead; the two are not interchangeable.
int64_t to_int64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(std::trunc(d));
}

// ---- samples

Samples::Samples(int64_t count) : count_(count) {
    // A sparse buffer starts with nothing stored, because a position missing from nonzero_ reads
    // as 0.
    if (!sparse()) dense_.assign(size_t(count), 0.0f);
}

// There is no range check for the dense case; callers keep the position from 0 up to the sample
// count.
float Samples::get(int64_t at) const {
    if (!sparse()) return dense_[size_t(at)];
    auto it = nonzero_.find(at);
    return it == nonzero_.end() ? 0.0f : it->second;
}

void Samples::set(int64_t at, float value) {
    if (!sparse()) {
        dense_[size_t(at)] = value;
        return;
    }
    // The test is on the bits and not the value: -0 compares equal to 0 but has its sign bit set,
    // so it is stored and can be told from a plain zero later.
    if (bits(value) == 0)
        nonzero_.erase(at);
    else
        nonzero_[at] = value;
    // Zeros are noted too, so that positions offers a place that was overwritten with 0. Repeats
    // pile up here and are removed in positions.
    seen_.push_back(at);
}

// seen_ is left alone on purpose of the comparison: a position written before the clear is still
// listed by positions, where a sample that failed to be cleared would show.
void Samples::fill_zero() {
    if (!sparse())
        std::fill(dense_.begin(), dense_.end(), 0.0f);
    else
        nonzero_.clear();
}

// Finds the stored samples among count positions that lie stride apart, as pairs of place in the
// run and value. With first 3, stride 2 and count 4 the run is 3, 5, 7, 9: an entry at 7 comes out
// as place 2, and one at 4 is passed over. It reads nonzero_ alone, so it is for sparse samples.
std::vector<std::pair<int64_t, float>> Samples::nonzero_run(int64_t first, int64_t stride,
                                                             int64_t count) const {
    std::vector<std::pair<int64_t, float>> out;
    // Also keeps a stride of 0 away from the remainder below: a buffer with no channels comes here
    // with a count of 0.
    if (count <= 0) return out;
    int64_t last = first + (count - 1) * stride;
    for (auto it = nonzero_.lower_bound(first); it != nonzero_.end() && it->first <= last; ++it)
        if ((it->first - first) % stride == 0)
            out.emplace_back((it->first - first) / stride, it->second);
    return out;
}

// Gives the positions worth comparing, in rising order and without repeats. Dense samples give all
// of them. Sparse ones give the written positions with their cut forms, such as 63 for 4294967359
// and 1 for 2147483649, and the last sample once anything has been written.
std::vector<int64_t> Samples::positions() const {
    std::vector<int64_t> out;
    if (!sparse()) {
        for (int64_t i = 0; i < count_; ++i) out.push_back(i);
        return out;
    }
    // Each position, and where a position cut to 32 or 31 bits would land.
    for (int64_t at : seen_)
        for (int64_t p : {at, at & 0xffffffff, at & 0x7fffffff, count_ - 1})
            if (p < count_) out.push_back(p);
    for (auto &[at, v] : nonzero_) out.push_back(at);
    // unique drops only neighbours that are equal, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// ---- host

bool Model::set_size(Buf &b, int64_t frames, int64_t channels) {
    uint64_t count = 0;
    // The signs are tested before the casts, as a negative size would turn into a huge unsigned
    // one. Then the product must fit 64 bits and its size in bytes must too: 2^62 frames of 4
    // channels overflow the product, and 2^62 frames of 1 channel fail the last test. On refusal b
    // is untouched.
    if (frames < 0 || channels < 0 ||
        __builtin_mul_overflow(uint64_t(frames), uint64_t(channels), &count) ||
        count >= UINT64_MAX / sizeof(float))
        return false;
    Samples samples{int64_t(count)};
    // What both shapes have in common is kept, and the rest of the new samples stay 0.
    int64_t keep_frames = std::min(frames, b.frames),
            keep_channels = std::min(channels, b.channels);
    // Samples are interleaved, so a new channel count moves them: going from 2 channels to 3, the
    // first sample of frame 1 moves from position 2 to 3. Without this test, a buffer with no
    // channels but billions of frames would spin through the outer loop for nothing.
    if (keep_channels > 0)
        for (int64_t f = 0; f < keep_frames; ++f)
            for (int64_t c = 0; c < keep_channels; ++c)
                samples.set(f * channels + c, b.samples.get(f * b.channels + c));
    // The sizes in b are replaced after the copy, because the loop reads the old samples by the
    // old channel count.
    b.samples = std::move(samples);
    b.frames = frames;
    b.channels = channels;
    return true;
}

// The junk file is there from the start but is not audio, so reading it fails on its format. The
// other paths get an entry when a write to them succeeds, and until then a read says that there is
// no such file.
Model::Model() { files[path_text[kPathJunk]] = AudioFile{}; }

// Channels come before frames here, the other way round from resize and set_size. A taken name or
// an impossible size leaves the existing buffers as they were.
bool Model::make(const std::string &name, int64_t channels, int64_t frames, double rate) {
    if (buffers.count(name)) return false;
    Buf b;
    b.rate = rate;
    if (!set_size(b, frames, channels)) return false;
    buffers[name] = std::move(b);
    return true;
}

// A resize by the host itself, with no message and no line. The change count goes up only when
// set_size succeeds, even if the sizes are the same as before.
bool Model::resize(const std::string &name, int64_t frames, int64_t channels) {
    auto it = buffers.find(name);
    if (it == buffers.end() || !set_size(it->second, frames, channels)) return false;
    ++it->second.changes;
    return true;
}

// Renaming to the same name succeeds and does nothing, so that test must come before the one for a
// taken name. The samples, rate and change count move along with the buffer. Script objects find
// buffers by name, so those holding the old name lose it and those holding the new one gain it.
bool Model::rename(const std::string &from, const std::string &to) {
    auto it = buffers.find(from);
    if (it == buffers.end()) return false;
    if (from == to) return true;
    if (buffers.count(to)) return false;
    Buf b = std::move(it->second);
    buffers.erase(it);
    buffers[to] = std::move(b);
    return true;
}

void Model::free(const std::string &name) { buffers.erase(name); }

namespace {

// Atom types are 1 for an integer, 2 for a float and 3 for a symbol. A symbol is put in quotes, so
// the text 2 and the number 2 look different in a line.
std::string shown(const Atom &a) {
    if (a.type == 1) return std::to_string(a.i);
    if (a.type == 3) return "\"" + a.sym + "\"";
    return shortest(a.f);
}

// For example, two atoms after normalize give: expects PEAK, got 2 arguments.
std::string wrong_count(const char *usage, size_t argc) {
    std::string got = argc == 0   ? "no arguments"
                      : argc == 1 ? "1 argument"
                                  : std::to_string(argc) + " arguments";
    return std::string("expects ") + usage + ", got " + got;
}

// A symbol is refused even when its text is a number, and *out is then left as it was.
bool number_of(const Atom &a, double *out) {
    if (a.type == 1) {
        *out = double(a.i);
        return true;
    }
    if (a.type != 2) return false;
    *out = a.f;
    return true;
}

// NaN fails the comparison with 0 and infinity fails isfinite. *out may have been set even when
// the answer is false.
bool amount_of(const Atom &a, double *out) {
    return number_of(a, out) && *out >= 0 && std::isfinite(*out);
}

// Rounds halves up, so 2.5 gives 3. Just the upper end is capped, since callers pass nothing
// negative; an infinite product of milliseconds and rate also ends at INT64_MAX.
int64_t count_from(double amount) {
    double whole = std::round(amount);
    if (whole >= 9223372036854775808.0) return INT64_MAX;
    return int64_t(whole);
}

// An integer atom is taken directly, because a trip through double would lose digits above 2^53.
bool count_of(const Atom &a, int64_t *out) {
    if (a.type == 1) {
        *out = a.i;
        return *out >= 0;
    }
    double amount;
    if (!amount_of(a, &amount)) return false;
    *out = count_from(amount);
    return true;
}

std::string but_got(const char *what, const Atom &a) {
    return std::string(what) + ", not " + shown(a);
}

// What a buffer message does to the size: a refusal line, or new sizes.
struct SizeAnswer {
    // Either this is true or refusal holds a line, so callers may test one of the two.
    bool resizes = false;
    int64_t frames = 0, channels = 0;
    std::string refusal;  // empty when none
};

// Works out the answer without touching the buffer, which lets resized_by ask in advance what
// size_change will do. When several things are wrong, the first check decides the line: the number
// of atoms, the size, the channels, then the rate. Without a second atom the channel count stays.
SizeAnswer size_message(const Buf &b, const std::string &message, const std::vector<Atom> &a) {
    SizeAnswer s;
    bool in_samples = message == "sizeinsamps" || message == "samps";
    if (a.size() < 1 || a.size() > 2) {
        s.refusal =
            wrong_count(in_samples ? "FRAMES [CHANNELS]" : "MILLISECONDS [CHANNELS]", a.size());
        return s;
    }
    int64_t frames = 0, channels = b.channels;
    double ms = 0;
    if (in_samples) {
        if (!count_of(a[0], &frames)) {
            s.refusal = but_got("FRAMES must be a number of 0 or more", a[0]);
            return s;
        }
    } else if (!amount_of(a[0], &ms)) {
        s.refusal = but_got("MILLISECONDS must be a number of 0 or more", a[0]);
        return s;
    }
    if (a.size() == 2 && !count_of(a[1], &channels)) {
        s.refusal = but_got("CHANNELS must be a number of 0 or more", a[1]);
        return s;
    }
    if (!in_samples) {
        // Written as a negation so that a NaN rate is refused as well. make accepts any rate, so
        // such buffers can exist.
        if (!(b.rate > 0) || !std::isfinite(b.rate)) {
            s.refusal = "the buffer's sample rate is " + shortest(b.rate) +
                        ", so milliseconds give no frame count";
            return s;
        }
        // At a rate of 44100, 100 ms give 4410 frames, and 0.5 ms give 22.05, rounded to 22.
        frames = count_from(ms * b.rate / 1000.0);
    }
    s.resizes = true;
    s.frames = frames;
    s.channels = channels;
    return s;
}

bool is_size_message(const std::string &m) {
    return m == "sizeinsamps" || m == "samps" || m == "size" || m == "setsize";
}

const char kKnownTypes[] = " (known types: wav, aiff, caf, w64, rf64, flac, ogg, opus, au, mp3)";

// Why the host would not write b to path, one of the directory's files (a
// .wav or a .txt); empty when it would.  The checks go in the host's order:
// the name, the channels, the rate, the channels a WAV of floats holds, the
// directory.
std::string write_refusal(const Buf &b, const std::string &path) {
    std::string name = path.substr(path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string("the name has no extension") + kKnownTypes;
    if (name.substr(dot) != ".wav") return "unknown extension " + name.substr(dot) + kKnownTypes;
    if (b.channels <= 0) return "the buffer has no channels";
    double rounded = std::round(b.rate);
    // The rounded rate is what counts: 0.5 becomes 1 and passes, 0.4 becomes 0 and is refused. The
    // negated form catches NaN.
    if (!(rounded >= 1 && rounded <= INT32_MAX))
        return "the sample rate is not a positive number that fits";
    // (A buffer of no frames may have any number of channels.)
    if (b.channels > 1024)
        return "WAV (float) holds at most 1024 channels, the buffer has " +
               std::to_string(b.channels);
    std::string dir = path.substr(0, path.rfind('/'));
    // This refuses none/f.wav, whose directory is one level below the one set by set_file_dir.
    if (dir != file_dir()) return "no directory " + dir;
    return "";
}

}  // namespace

// Tells the sizes a message would ask for, without delivering it. Nothing comes back for an
// unknown buffer, another message or a refused one. Sizes do come back even if set_size would then
// find no room for them.
std::optional<std::pair<int64_t, int64_t>> Model::resized_by(const std::string &buffer,
                                                             const std::string &message,
                                                             const std::vector<Atom> &atoms) const {
    auto it = buffers.find(buffer);
    if (it == buffers.end() || !is_size_message(message)) return std::nullopt;
    SizeAnswer s = size_message(it->second, message, atoms);
    if (!s.resizes) return std::nullopt;
    return std::make_pair(s.frames, s.channels);
}

// What a buffer says of a message it takes: a line after "buffer~ NAME:
// MESSAGE: ", or nothing.
void Model::deliver(const std::string &name, const std::string &message, const std::vector<Atom> &a,
                    Effects &e) {
    // Recorded before anything is checked, so messages that are refused or not understood are
    // listed too.
    e.messages.push_back({name, message, a});
    // The buffer must exist, or at throws; send and getter_resize ask seen first.
    Buf &b = buffers.at(name);
    std::string line;
    if (is_size_message(message)) {
        line = size_change(b, message, a);
    } else if (message == "clear") {
        if (!a.empty()) {
            line = wrong_count("no arguments", a.size());
        } else {
            b.samples.fill_zero();
            ++b.changes;
        }
    } else if (message == "normalize") {
        line = normalize(b, a);
    } else if (message == "sr") {
        line = set_rate(b, a);
    } else if (message == "read" || message == "write") {
        line = file_message(b, message, a);
    } else {
        // This line has its own form, without the message as a prefix, so it is added here and
        // skips the common ending below.
        e.lines.push_back("buffer~ " + name + ": doesn't understand \"" + message + "\"");
        return;
    }
    // For example, sr with the integer 0 gives: buffer~ a: sr: RATE must be a number above 0, not
    // 0.
    if (!line.empty()) e.lines.push_back("buffer~ " + name + ": " + message + ": " + line);
}

std::string Model::size_change(Buf &b, const std::string &message, const std::vector<Atom> &a) {
    SizeAnswer s = size_message(b, message, a);
    if (!s.resizes) return s.refusal;
    // A size can be well formed and still be impossible; the buffer then keeps its old samples and
    // its change count.
    if (!set_size(b, s.frames, s.channels))
        return "no room for " + std::to_string(s.frames) + " frames of " +
               std::to_string(s.channels) + " channels";
    ++b.changes;
    return "";
}

// The peak of the finite samples made PEAK; NaN and infinite ones are left
// as they are and counted in a line.
std::string Model::normalize(Buf &b, const std::vector<Atom> &a) {
    if (a.size() != 1) return wrong_count("PEAK", a.size());
    double peak;
    if (!amount_of(a[0], &peak)) return but_got("PEAK must be a number of 0 or more", a[0]);
    double largest = 0;
    // (The fuzzer sends no normalize to a buffer kept sparsely.)
    int64_t n = b.samples.size(), skipped = 0;
    for (int64_t i = 0; i < n; ++i) {
        float s = b.samples.get(i);
        if (std::isfinite(s)) largest = std::fmax(largest, std::fabs(s));
        else ++skipped;
    }
    // With no finite sample other than 0 there is nothing to scale, and the division would be by
    // 0. The buffer then does not count as changed, though skipped samples are still reported.
    if (largest != 0) {
        for (int64_t i = 0; i < n; ++i) {
            float s = b.samples.get(i);
            // peak and largest are doubles, so the product and quotient are worked out in double
            // and rounded to float once. Samples 0.5 and -0.25 with a peak of 1 become 1 and -0.5.
            if (std::isfinite(s)) b.samples.set(i, static_cast<float>(s * peak / largest));
        }
        ++b.changes;
    }
    if (skipped == 1) return "skipped 1 sample that is NaN or infinite, left as it is";
    if (skipped > 1)
        return "skipped " + std::to_string(skipped) +
               " samples that are NaN or infinite, left as they are";
    return "";
}

std::string Model::set_rate(Buf &b, const std::vector<Atom> &a) {
    if (a.size() != 1) return wrong_count("RATE", a.size());
    double rate;
    // amount_of lets 0 through, so it is turned away here. Setting the rate leaves the samples and
    // the change count alone.
    if (!amount_of(a[0], &rate) || rate == 0) return but_got("RATE must be a number above 0", a[0]);
    b.rate = rate;
    return "";
}

std::string Model::file_message(Buf &b, const std::string &message, const std::vector<Atom> &a) {
    if (a.size() != 1) return wrong_count("PATH", a.size());
    if (a[0].type != 3) return but_got("PATH must be a file name", a[0]);
    const std::string &path = a[0].sym;
    if (message == "write") {
        // (The fuzzer writes no buffer kept sparsely.)
        std::string why = write_refusal(b, path);
        // A refused write leaves files as it was, so an earlier file at that path can still be
        // read.
        if (!why.empty()) return "cannot write " + path + ": " + why;
        AudioFile &f = files[path];
        // The rate is stored rounded, so writing a buffer and reading it back can change its rate:
        // 44100.4 returns as 44100. Writing to the junk path turns that file into audio.
        f = AudioFile{true, b.channels, b.frames, std::round(b.rate), {}};
        for (int64_t i = 0; i < b.samples.size(); ++i) f.samples.push_back(b.samples.get(i));
        return "";
    }
    auto it = files.find(path);
    if (it == files.end()) return "cannot read " + path + ": No such file or directory";
    const AudioFile &f = it->second;
    if (!f.audio) return "cannot read " + path + ": Format not recognised.";
    // The file's samples, sizes and rate take the place of the buffer's.
    b.samples = Samples(int64_t(f.samples.size()));
    for (size_t i = 0; i < f.samples.size(); ++i) b.samples.set(int64_t(i), f.samples[i]);
    b.channels = f.channels;
    b.frames = f.frames;
    b.rate = f.rate;
    ++b.changes;
    return "";
}

// ---- the script class

Buf *Model::seen(const Target &t) {
    // A buffer is looked up by name at each call, so a script object notices when one is freed,
    // renamed or made under its name. The result is null for an object without a buffer, for an
    // empty name and for a name no buffer has.
    if (!t.buffer || t.name.empty()) return nullptr;
    auto it = buffers.find(t.name);
    return it == buffers.end() ? nullptr : &it->second;
}

const Buf *Model::seen(const Target &t) const { return const_cast<Model *>(this)->seen(t); }

// No value means that the conversion throws, as for a symbol or a BigInt. A valueOf is logged
// before its result is looked at, so one that returns a symbol leaves its log entry and its drop,
// and then throws.
std::optional<double> Model::to_number(const Value &v, Effects &e) const {
    auto prim = [&](const Prim &p) -> std::optional<double> {
        if (p.kind == 'y' || p.kind == 'g') return std::nullopt;
        return p.num;
    };
    switch (v.kind) {
        case Value::Prim:
            return prim(kPrims[v.prim]);
        case Value::ValueOf:
            e.log.push_back("v" + std::to_string(v.id));
            if (v.drop >= 0) e.drops.push_back(v.drop);
            return prim(kPrims[v.prim]);
        case Value::ThrowingValueOf:
            e.log.push_back("v" + std::to_string(v.id));
            return std::nullopt;
        case Value::Object:
            return kObjects[v.object].num;
        case Value::Array:
        case Value::Proxy:
            break;  // never a numeric argument
    }
    return kNaN;
}

// The number of arguments is checked first, and arg is not read unless there is exactly one. A
// String object is refused like a number, because only a primitive string counts; an empty string
// is accepted.
void Model::construct(int nargs, const Value *arg, Effects &e) const {
    if (nargs != 1) {
        e.lines.push_back(kCountLine);
        e.trace.push_back("object_error");
        e.outcome = Effects::Stopped;
        return;
    }
    if (arg->kind != Value::Prim || kPrims[arg->prim].kind != 's') {
        e.lines.push_back(kStringLine);
        e.trace.push_back("object_error");
        e.outcome = Effects::Stopped;
        return;
    }
    constructed(kPrims[arg->prim].text, e);
    e.ret.kind = Ret::Object;
}

// Shared by construct and by the new Buffer inside a getter. An empty name still makes an object,
// but without a buffer reference.
void Model::constructed(const std::string &name, Effects &e) {
    e.trace.push_back("gensym " + name);
    e.trace.push_back("object_alloc");
    if (!name.empty()) e.trace.push_back("buffer_ref_new " + name);
}

void Model::peek(const Target &t, const std::vector<Value> &args, Effects &e) {
    if (args.size() < 2) {
        e.lines.push_back(kPeekLine);
        e.trace.push_back("object_error");
        e.outcome = Effects::Stopped;
        return;
    }
    std::optional<double> n[3];
    // Arguments are converted in order before the buffer is looked at, so their valueOf calls run
    // even if there is no buffer. The first that throws stops the rest, and those after the third
    // are not converted.
    for (size_t i = 0; i < std::min<size_t>(args.size(), 3); ++i) {
        n[i] = to_number(args[i], e);
        if (!n[i]) {
            e.outcome = Effects::Threw;
            return;
        }
    }
    // A negative start or count becomes 0, so an index of -3 reads from frame 0.
    int64_t channel = to_int64(*n[0]), start = std::max<int64_t>(to_int64(*n[1]), 0);
    int64_t count = args.size() >= 3 ? std::max<int64_t>(to_int64(*n[2]), 0) : 1;
    e.ret = Ret{};  // integer 0
    e.trace.push_back("buffer_ref_exists");
    Buf *b = seen(t);
    if (!b) return;
    // Such a list is beyond what is built: the lock is still tried, and the result is null if it
    // succeeds and 0 if it fails.
    if (count > kDenseLimit) {
        e.trace.insert(e.trace.end(), {"buffer_ref_getobject", "buffer_locksamples"});
        if (b->lock_fails) return;
        e.trace.push_back("buffer_unlocksamples");
        e.ret.kind = Ret::Null;
        return;
    }
    e.trace.push_back("sysmem_newptrclear " + std::to_string(count * 8));
    // True from 2^30 bytes on, which is 134217728 entries of 8 bytes.
    e.big_list = count * 8 >= (int64_t(1) << 30);
    e.trace.insert(e.trace.end(), {"buffer_ref_getobject", "buffer_locksamples"});
    // The list was taken before the lock, so it has to be given back on this way out as well. The
    // result stays the integer 0.
    if (b->lock_fails) {
        e.trace.push_back("sysmem_freeptr");
        return;
    }
    e.trace.insert(e.trace.end(),
                   {"buffer_getchannelcount", "buffer_getframecount", "buffer_unlocksamples",
                    "sysmem_freeptr"});
    e.ret = samples_read(*b, channel, start, count);
}

// What a peek of count samples of a channel from frame start returns: the
// samples read, then zeros.
Ret Model::samples_read(const Buf &b, int64_t channel, int64_t start, int64_t count) {
    Ret ret;
    int64_t first = 0, n_read = 0;
    // Beyond the last frame nothing is read. The test also bounds the product below, which would
    // overflow for a start as large as INT64_MAX.
    if (b.channels > 0 && start < b.frames) {
        // With 2 channels, frame 3 of channel 2 is at 3 * 2 + 2 - 1 = 7.
        first = start * b.channels + clamp_channel(channel, b.channels) - 1;
        // The subtraction cannot overflow, while start + count could. With 5 frames, start 3 and
        // count 4, two samples are read and the other two are zeros.
        n_read = std::min(count, b.frames - start);
    }
    ret.length = count;
    // A count of 1 gives a bare number and not an array of one, while a count of 0 gives an empty
    // array.
    if (count == 1) {
        ret.kind = Ret::Double;
        ret.d = n_read ? b.samples.get(first) : 0.0;
    } else if (b.samples.sparse()) {
        // Only the stored samples are listed, with their places in at; the other places, up to
        // length, are 0.
        ret.kind = Ret::Array;
        ret.sparse = true;
        ret.read = n_read;
        for (auto &[i, v] : b.samples.nonzero_run(first, b.channels, n_read)) {
            ret.at.push_back(i);
            ret.elements.push_back(v);
        }
    } else {
        ret.kind = Ret::Array;
        // elements holds just the samples read, and the zeros after them follow from length.
        for (int64_t i = 0; i < n_read; ++i)
            ret.elements.push_back(b.samples.get(first + i * b.channels));
    }
    return ret;
}

void Model::getter_resize(const Resize &rz, Effects &e) {
    // new Buffer(NAME).send('sizeinsamps', FRAMES, CHANNELS)
    Target t{true, kNames[rz.name]};
    constructed(t.name, e);
    e.trace.push_back("buffer_ref_exists");
    // With no buffer of that name the send ends here, but the object has already been made and
    // stays in the trace.
    if (!seen(t)) return;
    e.trace.insert(e.trace.end(), {"buffer_ref_getobject", "gensym sizeinsamps",
                                   "sysmem_newptr " + std::to_string(2 * kAtomBytes),
                                   rz.huge ? "atom_setfloat" : "atom_setlong", "atom_setlong",
                                   "object_method_typed sizeinsamps 2", "sysmem_freeptr"});
    std::vector<Atom> atoms(2);
    // Frame counts marked huge travel as a float atom, as atom_of does for values of kind d; the
    // channel count stays an integer.
    if (rz.huge) {
        atoms[0].type = 2;
        atoms[0].f = double(rz.frames);
    } else {
        atoms[0].type = 1;
        atoms[0].i = rz.frames;
    }
    atoms[1].type = 1;
    atoms[1].i = rz.channels;
    deliver(t.name, "sizeinsamps", atoms, e);
}

void Model::poke(const Target &t, const std::vector<Value> &args, Effects &e) {
    // Exactly three arguments, unlike peek, which ignores extra ones.
    if (args.size() != 3) {
        e.lines.push_back(kPokeLine);
        e.trace.push_back("object_error");
        e.outcome = Effects::Stopped;
        return;
    }
    std::optional<double> ch = to_number(args[0], e);
    // The index is not converted once the channel has thrown, so its valueOf leaves no log entry.
    std::optional<double> ix = ch ? to_number(args[1], e) : std::nullopt;
    if (!ch || !ix) {
        e.outcome = Effects::Threw;
        return;
    }
    int64_t channel = to_int64(*ch), start = std::max<int64_t>(to_int64(*ix), 0);
    e.ret = Ret{};
    const Value &v = args[2];
    std::vector<float> list;
    bool scratch = false;  // whether a scratch list was taken from the host
    if (v.kind == Value::Prim && !prim_list(kPrims[v.prim], list, scratch, e)) return;
    if (v.kind == Value::Array && !array_list(t, v, start, list, scratch, e)) return;
    // null, objects, proxies and values with a valueOf arrive here with an empty list: no sample
    // changes, no valueOf of the value runs, yet the buffer is still locked and marked as changed.
    write_samples(t, channel, start, list, e);
    if (scratch) e.trace.push_back("sysmem_freeptr");
}

// The list of a single value: a number's sample, none for null; anything
// else ends the call with a line.  False when the call ends.
bool Model::prim_list(const Prim &p, std::vector<float> &list, bool &scratch, Effects &e) {
    // null needs no scratch list, so poke has none to give back.
    if (p.kind != 'n') {
        e.trace.push_back("sysmem_newptrclear 8");
        scratch = true;
    }
    if (is_number(p)) {
        // The sample is rounded to float: 16777217 is stored as 16777216.
        list.push_back(static_cast<float>(p.num));
    } else if (p.kind != 'n') {
        e.lines.push_back(kInvalidLine);
        // The scratch list is given back here because poke returns at once on false and skips its
        // own release.
        e.trace.insert(e.trace.end(), {"object_error", "sysmem_freeptr"});
        return false;
    }
    return true;
}

// The list of an array.  (A proxy over an array is no array to the engine's
// array test: an object that is not an array, its traps never run.)  False
// when the call ends.
bool Model::array_list(const Target &t, const Value &v, int64_t start, std::vector<float> &list,
                       bool &scratch, Effects &e) {
    int64_t count = v.length;
    // The cut must come before the list is taken, as its size in bytes is worked out from count.
    if (count > kDenseLimit && !limit_to_room(t, start, &count, e)) return false;
    if (count > 0) {
        e.trace.push_back("sysmem_newptrclear " + std::to_string(count * 8));
        e.big_list = count * 8 >= (int64_t(1) << 30);
        scratch = true;
    }
    // Every element is read, in order; past the last that exists they
    // are holes (NaN), and the list need go no further than the buffer
    // can take (the fuzzer makes no call that would write millions of
    // samples of a long buffer).
    if (!v.pattern.empty()) {
        // Each sample a buffer kept sparsely takes is compared after every
        // operation: a few thousand of them, not tens of thousands.
        Buf *b = seen(t);
        // Counts the samples that would really be written, so a long list near the end of the
        // buffer is still allowed.
        if (b && b->samples.sparse() && b->channels > 0 &&
            std::min(count, b->frames - start) > kMaxSparseWrites) {
            e.too_long = true;
            return false;
        }
        return read_elements(v, count, list, e);
    }
    if (count > kDenseSamples) {
        Buf *b = seen(t);
        if (b && b->samples.sparse()) {
            e.too_long = true;
            return false;
        }
    }
    int64_t listed = count;
    if (count > kDenseSamples) {
        // Elements that exist must all be reached, since their getters have effects; the last key
        // of the map tells how far that is.
        listed = v.elements.empty() ? 0 : int64_t(v.elements.rbegin()->first) + 1;
        listed = std::max<int64_t>(listed, kDenseSamples);
    }
    return read_elements(v, listed, list, e);
}

// A list longer than the engine's arrays can be read no further than the
// buffer can take, after a look without the lock; with no buffer, not at
// all.  False when the call ends.
bool Model::limit_to_room(const Target &t, int64_t start, int64_t *count, Effects &e) {
    e.trace.push_back("buffer_ref_exists");
    Buf *b = seen(t);
    // The poke ends quietly here: it returns 0, with no line, no scratch list and no element read.
    if (!b) return false;
    e.trace.insert(e.trace.end(),
                   {"buffer_ref_getobject", "buffer_getchannelcount", "buffer_getframecount"});
    // With 10 frames and start 4 there is room for 6; a start past the end or a buffer without
    // channels gives 0. This is the room before any getter runs, so write_samples has to measure
    // again.
    int64_t room = b->channels > 0 ? std::max<int64_t>(b->frames - start, 0) : 0;
    *count = std::min(*count, room);
    // (Billions of reads into a long buffer: the fuzzer leaves it out.)
    if (*count > kDenseSamples) {
        e.too_long = true;
        return false;
    }
    return true;
}

// The first `listed` elements of v into list, getters run in order.  False
// when one throws.
bool Model::read_elements(const Value &v, int64_t listed, std::vector<float> &list, Effects &e) {
    for (int64_t i = 0; i < listed; ++i) {
        auto it = v.elements.find(uint32_t(i));
        if (it == v.elements.end()) {
            // An element that is not listed takes its value from the repeating pattern: with 3
            // entries, element 7 uses entry 1. With no pattern it is a hole, and row 0 is named
            // merely to give p something to refer to.
            const Prim &p = kPrims[v.pattern.empty() ? 0 : v.pattern[size_t(i) % v.pattern.size()]];
            list.push_back(!v.pattern.empty() && is_number(p)
                               ? static_cast<float>(p.num)
                               : std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        const Element &el = it->second;
        int prim = el.prim;
        if (el.kind == Element::Getter || el.kind == Element::Thrower) {
            e.log.push_back("g" + std::to_string(i));
            if (el.kind == Element::Thrower) {
                // The scratch list is released here because poke returns without doing so. What
                // earlier getters did, such as a resize, stays done.
                e.trace.push_back("sysmem_freeptr");
                e.outcome = Effects::Threw;
                return false;
            }
            // The resize takes effect in the middle of the reading, before the next element and
            // before anything is written.
            if (el.resize) getter_resize(el.rz, e);
            if (el.drop >= 0) e.drops.push_back(el.drop);
        }
        // Inside an array a value that is not a number becomes NaN and the poke goes on, whereas
        // the same value given alone ends the call with a line.
        bool number =
            (el.kind == Element::Prim || el.kind == Element::Getter) && is_number(kPrims[prim]);
        list.push_back(number ? static_cast<float>(kPrims[prim].num)
                              : std::numeric_limits<float>::quiet_NaN());
    }
    return true;
}

// The list written from frame start of the channel, as far as the buffer
// goes, under the lock.
void Model::write_samples(const Target &t, int64_t channel, int64_t start,
                          const std::vector<float> &list, Effects &e) {
    e.trace.push_back("buffer_ref_exists");
    // Looked up after the elements were read, because a getter may have resized the buffer; the
    // sizes used below are the ones it has now.
    Buf *b = seen(t);
    if (!b) return;
    e.trace.insert(e.trace.end(), {"buffer_ref_getobject", "buffer_locksamples"});
    // Without the lock nothing is written or marked as changed, and the script sees the same 0 as
    // after a successful poke.
    if (b->lock_fails) return;
    e.trace.insert(e.trace.end(), {"buffer_getchannelcount", "buffer_getframecount",
                                   "buffer_unlocksamples", "buffer_setdirty"});
    if (b->channels > 0 && start < b->frames) {
        int64_t c = clamp_channel(channel, b->channels);
        // The list is cut at the end of the buffer: 4 values from frame 8 of 10 write 2 frames.
        int64_t n = std::min<int64_t>(int64_t(list.size()), b->frames - start);
        for (int64_t i = 0; i < n; ++i) b->samples.set((start + i) * b->channels + c - 1, list[i]);
    }
    // Goes up even when no sample was written, as with an empty list or a start past the end, in
    // step with the buffer_setdirty in the trace.
    ++b->changes;
}

// which is 0 for the channel count, 2 for the length in milliseconds, and otherwise the frame
// count. Without a buffer the result is the integer -1.
void Model::size(const Target &t, int which, Effects &e) const {
    e.ret = Ret{};
    e.ret.i = -1;
    e.trace.push_back("buffer_ref_exists");
    const Buf *b = seen(t);
    if (!b) return;
    e.trace.push_back("buffer_ref_getobject");
    if (which == 2) {
        e.trace.insert(e.trace.end(), {"buffer_getframecount", "buffer_getsamplerate"});
        e.ret.kind = Ret::Double;
        // The form of the sum matters for the last digit: frames * 1000 / rate can round
        // differently.
        e.ret.d = double(b->frames) / (b->rate * 0.001);
        return;
    }
    e.trace.push_back(which == 0 ? "buffer_getchannelcount" : "buffer_getframecount");
    int64_t n = which == 0 ? b->channels : b->frames;
    // A count that fits 32 bits is returned as an integer and a larger one, such as 2147483648, as
    // a double.
    if (n <= INT32_MAX) {
        e.ret.i = int32_t(n);
    } else {
        e.ret.kind = Ret::Double;
        e.ret.d = double(n);
    }
}

// Nothing is converted the JavaScript way: no valueOf runs and nothing throws. What has no case of
// its own, such as null, undefined, a symbol or an object, stays an integer atom with its default
// value.
Atom Model::atom_of(const Value &v) {
    Atom a;
    a.type = 1;
    if (v.kind != Value::Prim) return a;
    const Prim &p = kPrims[v.prim];
    if (p.kind == 'i') {
        a.i = int64_t(p.num);
    } else if (p.kind == 'd') {
        a.type = 2;
        a.f = p.num;
    } else if (p.kind == 's') {
        a.type = 3;
        a.sym = p.text;
    } else if (p.kind == 'b') {
        a.i = p.num != 0;
    }
    return a;
}

void Model::send(const Target &t, const std::vector<Value> &args, Effects &e) {
    e.ret = Ret{};
    e.ret.i = -1;
    e.trace.push_back("buffer_ref_exists");
    if (!seen(t)) return;
    // A missing or unsuitable message name gives -1 with no line and no error, unlike the argument
    // checks of peek and poke.
    if (args.empty() || args[0].kind != Value::Prim || kPrims[args[0].prim].kind != 's') return;
    std::string message = kPrims[args[0].prim].text;
    // The space is for the atoms after the message name, so a bare message asks for 0 bytes.
    e.trace.insert(e.trace.end(), {"buffer_ref_getobject", "gensym " + message,
                                   "sysmem_newptr " + std::to_string((args.size() - 1) * kAtomBytes)});
    std::vector<Atom> atoms;
    for (size_t i = 1; i < args.size(); ++i) {
        atoms.push_back(atom_of(args[i]));
        const Atom &a = atoms.back();
        if (a.type == 3) e.trace.push_back("gensym " + a.sym);
        e.trace.push_back(a.type == 1 ? "atom_setlong" : a.type == 2 ? "atom_setfloat" : "atom_setsym");
    }
    e.trace.push_back("object_method_typed " + message + " " + std::to_string(atoms.size()));
    deliver(t.name, message, atoms, e);
    e.trace.push_back("sysmem_freeptr");
    // 0 says that the message was delivered, not that it was accepted: a refused or unknown
    // message also ends here.
    e.ret.i = 0;
}

}  // namespace fuzz
