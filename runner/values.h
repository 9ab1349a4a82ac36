// The values of velmor-run's options, which must be exactly what they say:
// no signs, spaces, exponents or trailing text in numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "options.h"

namespace vrun {

// DIGITS or DIGITS.DIGITS, as a double.
bool parse_decimal(std::string_view text, double *out);

// Plain decimal digits; *too_large tells a number that does not fit.
bool parse_whole(std::string_view text, int64_t *out, bool *too_large);

// A time: plain decimal digits, a number of frames, or a duration,
// DIGITS[.DIGITS] followed by "s" (seconds) or "ms" (milliseconds), as
// seconds; *too_large tells a frame count that does not fit.  --start and
// --length take it as it is, for the file's rate to turn into frames.
bool parse_time(std::string_view text, vhost::FileTime *out, bool *too_large);

// A frame count: a time at rate frames a second, a duration rounded to the
// nearest frame.  *too_large tells a count that does not fit.
bool parse_frames(std::string_view text, double rate, int64_t *out, bool *too_large);

// NAME=REST, with a non-empty name; REST is whatever follows the first '='.
bool split_name(const std::string &value, std::string *name, std::string *rest);

// --new's NAME=CHANNELS:FRAMES[@RATE] into *b; else false and the line to
// show, which begins with option and value.
bool parse_new(const std::string &option, const std::string &value, BufferToMake *b,
               std::string *error);

// A quality: a decimal from 0 to 1.
bool parse_quality(std::string_view text, double *out);

// A heap size: DIGITS, or DIGITS followed by K, M or G (binary multiples,
// either case), from 1M to 4G.
bool parse_size(std::string_view text, uint64_t *out);

}  // namespace vrun
