// Floats to 16-bit PCM without dither, the conversion of most writes: each
// sample clipped to -1..1 (NaN to 0), scaled by 32768, rounded to the
// nearest step with halves to even, 32768 written as 32767; the samples
// beyond -1..1, NaN among them, are counted.  pcm16_plain is the conversion
// one sample at a time; pcm16 gives the same shorts and the same count,
// eight samples at a time with SSE2 (every x86-64 has it) and the plain loop
// for the rest and on other machines.
//
// Both round in the default rounding mode (to nearest, ties to even), as
// every conversion of the write path does.
//
// The other way, reads of 16-bit PCM: floats_of_pcm16_plain gives each step
// times 2^-15, exact in a float and what libsndfile's normalised float read
// gives; floats_of_pcm16 gives the same floats eight at a time with SSE2.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vhost_audio_file {

// The nearest whole number, halves to even, for |s| below 2^51; plain
// arithmetic, with no call in the loop.
inline double nearest_whole(double s) {
    constexpr double magic = 6755399441055744.0;  // 1.5 * 2^52
    return (s + magic) - magic;
}

inline int64_t pcm16_plain(const float *from, size_t count, short *to) {
    int64_t clipped = 0;
    for (size_t i = 0; i < count; ++i) {
        float v = from[i];
        clipped += !(v >= -1.0f && v <= 1.0f);
        v = v != v ? 0.0f : v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
        double s = nearest_whole(static_cast<double>(v) * 32768.0);
        to[i] = static_cast<short>(static_cast<int32_t>(s < 32767.0 ? s : 32767.0));
    }
    return clipped;
}

inline int64_t pcm16(const float *from, size_t count, short *to) {
    size_t i = 0;
    int64_t clipped = 0;
#if defined(__SSE2__)
    // A sample clipped to -1..1 and scaled by 2^15 is exact in a float, so
    // rounding it there gives what rounding it as a double does; packing
    // with signed saturation makes 32768 the largest step.  Each lane of
    // `inside` counts down the samples of its lane found within -1..1.
    const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(32768.0f);
    __m128i inside = _mm_setzero_si128();
    auto step = [&](__m128 v) {
        __m128 within = _mm_and_ps(_mm_cmpge_ps(v, low), _mm_cmple_ps(v, high));
        inside = _mm_add_epi32(inside, _mm_castps_si128(within));  // -1 a sample within
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));                     // NaN to 0
        v = _mm_min_ps(_mm_max_ps(v, low), high);
        return _mm_cvtps_epi32(_mm_mul_ps(v, scale));
    };
    // At most 2^31 samples a round, so that no lane's count wraps.
    while (count - i >= 8) {
        const size_t end = i + ((count - i) / 8 * 8 < (size_t(1) << 31)
                                    ? (count - i) / 8 * 8
                                    : size_t(1) << 31);
        const size_t first = i;
        for (; i < end; i += 8) {
            __m128i a = step(_mm_loadu_ps(from + i));
            __m128i b = step(_mm_loadu_ps(from + i + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), _mm_packs_epi32(a, b));
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), inside);
        inside = _mm_setzero_si128();
        const int64_t within = -(int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3]);
        clipped += static_cast<int64_t>(i - first) - within;
    }
#endif
    return clipped + pcm16_plain(from + i, count - i, to + i);
}

inline void floats_of_pcm16_plain(const short *from, size_t count, float *to) {
    constexpr float step = 1.0f / 32768.0f;
    for (size_t i = 0; i < count; ++i) to[i] = static_cast<float>(from[i]) * step;
}

inline void floats_of_pcm16(const short *from, size_t count, float *to) {
    size_t i = 0;
#if defined(__SSE2__)
    // Each short into the top half of a 32-bit lane, then shifted down with
    // its sign: the step as an int, exact as a float, then scaled exactly.
    const __m128 step = _mm_set1_ps(1.0f / 32768.0f);
    for (; i + 8 <= count; i += 8) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
        __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
        _mm_storeu_ps(to + i, _mm_mul_ps(_mm_cvtepi32_ps(low), step));
        _mm_storeu_ps(to + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), step));
    }
#endif
    floats_of_pcm16_plain(from + i, count - i, to + i);
}

}  // namespace vhost_audio_file
