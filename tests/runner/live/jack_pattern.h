// The sample patterns of the live tests, shared by the peer client and the
// tests that judge what it captured: every sample tells where it belongs, so
// that a stream of them shows exactly what was lost, repeated or changed.
// All are exact in a float (whole numbers below 2**24, times a power of 2).
#pragma once

#include <cmath>
#include <cstdint>

namespace jack_pattern {

// What the peer feeds: frame k of output channel c (from 0) counts k from 1,
// its sign the channel's (odd channels negative), scaled into -1..1.
inline float feed_sample(int64_t k, size_t c) {
    float v = std::ldexp(float(k % 8388607 + 1), -23);
    return c % 2 ? -v : v;
}

// The frame number (from 0, below 8388607) a fed sample of channel c
// carries, or -1 when it is no such sample.
inline int64_t fed_frame(float v, size_t c) {
    if (c % 2) v = -v;
    float scaled = std::ldexp(v, 23);
    if (!(scaled >= 1) || scaled != std::floor(scaled)) return -1;
    return int64_t(scaled) - 1;
}

// What a script pokes into a played buffer: frame f (below 2**17) of
// channel c in generation g (below 64), the same way.
inline float played_sample(int64_t f, size_t c, int64_t g) {
    float v = std::ldexp(float((g << 17) + f + 1), -23);
    return c % 2 ? -v : v;
}

struct Played {
    int64_t frame = -1, generation = -1;  // -1: not such a sample
};
inline Played played_of(float v, size_t c) {
    if (c % 2) v = -v;
    float scaled = std::ldexp(v, 23);
    if (!(scaled >= 1) || scaled != std::floor(scaled)) return {};
    int64_t n = int64_t(scaled) - 1;
    return {n & ((1 << 17) - 1), n >> 17};
}

}  // namespace jack_pattern
