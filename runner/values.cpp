// The values of velmor-run's options.
#include "values.h"

#include <charconv>
#include <cmath>

namespace vrun {

// DIGITS or DIGITS.DIGITS.
bool parse_decimal(std::string_view text, double *out) {
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    // A number without a dot gets the fraction "0" so that it passes the digit check below. "5."
    // leaves this part empty and ".5" leaves whole empty, and both are refused.
    std::string_view part = dot == std::string_view::npos ? "0" : text.substr(dot + 1);
    // from_chars alone would also take a leading minus, "inf" and "nan". A second dot falls into
    // part and fails here too.
    if (whole.empty() || part.empty() ||
        whole.find_first_not_of("0123456789") != std::string_view::npos ||
        part.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out,
                                     std::chars_format::fixed);
    return ec == std::errc() && end == text.data() + text.size();
}

namespace {

// A rate: a decimal, finite and above zero.
bool parse_rate(std::string_view text, double *out) {
    return parse_decimal(text, out) && std::isfinite(*out) && *out > 0;
}

// Whether every length a buffer may have at that rate, in milliseconds (as
// the script's length() gives it), is a finite number: a rate too close to 0
// gives some frame counts an infinite length.
bool durations_finite(double rate) {
    // INT64_MAX stands for the longest buffer, the worst case. At a rate of 1e-300 the quotient
    // would be about 9.2e321, beyond a double, so it becomes infinity.
    return std::isfinite(static_cast<double>(INT64_MAX) / (rate * 0.001));
}

}  // namespace

bool parse_whole(std::string_view text, int64_t *out, bool *too_large) {
    *too_large = false;
    // Refusing non-digits first keeps out the minus sign that from_chars accepts, and means
    // *too_large is set only for a well-formed number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    *too_large = ec == std::errc::result_out_of_range;
    return ec == std::errc() && end == text.data() + text.size();
}

bool parse_time(std::string_view text, vhost::FileTime *out, bool *too_large) {
    *too_large = false;
    double scale = 0;
    // "ms" is tried before "s" because it ends in "s" as well: "250ms" would otherwise be read as
    // "250m" seconds.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms")
        scale = 0.001;
    else if (text.size() > 1 && text.back() == 's')
        scale = 1;
    if (scale == 0) {
        // A negative seconds marks a plain frame count, which parse_frames tests for. No duration
        // can collide with it, since parse_decimal takes no sign.
        out->seconds = -1;
        return parse_whole(text, &out->frames, too_large);
    }
    double value;
    if (!parse_decimal(text.substr(0, text.size() - (scale == 1 ? 1 : 2)), &value) ||
        !std::isfinite(value))
        return false;
    out->frames = 0;
    out->seconds = value * scale;
    return true;
}

bool parse_frames(std::string_view text, double rate, int64_t *out, bool *too_large) {
    vhost::FileTime time;
    if (!parse_time(text, &time, too_large)) return false;
    if (time.seconds < 0) {
        *out = time.frames;
        return true;
    }
    // Halves round away from zero: 0.5ms at 44100 is 22.05 frames and gives 22. The product may
    // overflow to infinity, which the next test catches.
    const double frames = std::round(time.seconds * rate);
    // 2^63 and beyond, infinity included, are no frame count.
    if (!(frames < 9223372036854775808.0)) {
        *too_large = true;
        return false;
    }
    *out = static_cast<int64_t>(frames);
    return true;
}

bool split_name(const std::string &value, std::string *name, std::string *rest) {
    size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *name = value.substr(0, eq);
    *rest = value.substr(eq + 1);
    return true;
}

bool parse_new(const std::string &option, const std::string &value, BufferToMake *b,
               std::string *error) {
    const std::string shape = option + " " + value + ": expected NAME=CHANNELS:FRAMES[@RATE]";
    std::string size;
    if (!split_name(value, &b->name, &size)) {
        *error = shape;
        return false;
    }
    // An '@' ahead of the colon is refused, as in "2@48000:10"; the length at - colon - 1 below
    // would wrap around otherwise.
    size_t colon = size.find(':');
    size_t at = size.find('@');
    if (colon == std::string::npos || (at != std::string::npos && at < colon)) {
        *error = shape;
        return false;
    }
    std::string_view all(size);
    std::string_view channels = all.substr(0, colon);
    // For "2:1.5s@48000" the colon is at 1 and the '@' at 6, so four characters, "1.5s", are
    // taken.
    std::string_view frames = all.substr(colon + 1, at == std::string::npos
                                                        ? std::string_view::npos
                                                        : at - colon - 1);
    bool too_large;
    if (!parse_whole(channels, &b->channels, &too_large) || b->channels < 1) {
        *error = option + " " + value +
                 (too_large ? ": CHANNELS is too large"
                            : ": CHANNELS must be a whole number of at least 1");
        return false;
    }
    // Without '@' the rate already in *b stands, and the check after this one covers it as well.
    if (at != std::string::npos && !parse_rate(all.substr(at + 1), &b->rate)) {
        *error = option + " " + value + ": RATE must be a positive number";
        return false;
    }
    if (!durations_finite(b->rate)) {
        *error = option + " " + value +
                 ": RATE is too small (a buffer's length at that rate is not a finite number)";
        return false;
    }
    // FRAMES comes last because a duration needs the final rate. On failure *b keeps the fields
    // already filled in.
    if (!parse_frames(frames, b->rate, &b->frames, &too_large)) {
        *error = option + " " + value +
                 (too_large ? ": FRAMES is too large"
                            : ": FRAMES must be a whole number of at least 0, or a duration "
                              "such as 1.5s or 250ms");
        return false;
    }
    return true;
}

bool parse_quality(std::string_view text, double *out) {
    return parse_decimal(text, out) && *out >= 0 && *out <= 1;
}

constexpr uint64_t kMinHeap = uint64_t(1) << 20, kMaxHeap = uint64_t(4) << 30;
bool parse_size(std::string_view text, uint64_t *out) {
    uint64_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': case 'k': scale = uint64_t(1) << 10; break;
            case 'M': case 'm': scale = uint64_t(1) << 20; break;
            case 'G': case 'g': scale = uint64_t(1) << 30; break;
            default: break;
        }
        if (scale != 1) text.remove_suffix(1);
    }
    int64_t n;
    bool too_large;
    // A bare "K" has become empty text by now, which parse_whole refuses.
    if (!parse_whole(text, &n, &too_large)) return false;
    *out = uint64_t(n) > kMaxHeap / scale ? kMaxHeap + 1 : uint64_t(n) * scale;
    // A count above kMaxHeap / scale was replaced by kMaxHeap + 1 instead of being multiplied, as
    // the product could wrap back into range. "5G" compares 5 with 4 and fails here; "512K" is
    // below the minimum.
    return *out >= kMinHeap && *out <= kMaxHeap;
}

}  // namespace vrun
