// Doubles to the floats of one channel, the write of every poke: each value
// rounded as a double-to-float conversion rounds it (to nearest, ties to
// even, in the current rounding mode; a NaN keeps its sign and the top of its
// payload, quieted), the n-th into to[n * stride].  narrow_plain is the
// conversion one value at a time; narrow gives the same bits with SSE2 (every
// x86-64 has it), two or four values a conversion, and the plain loop for the
// rest and on other machines.
//
// The scalar conversion writes the low lane of its register alone, so a loop
// of them waits on each one before the next; the packed conversion writes its
// whole register and the conversions of a loop overlap.  Each float is stored
// on its own: the other channels' samples between them are not touched.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plenwick {

inline void narrow_plain(const double *from, int64_t count, float *to, int64_t stride) {
    for (int64_t i = 0; i < count; ++i) to[i * stride] = static_cast<float>(from[i]);
}

[[gnu::noinline]] inline void narrow(const double *from, int64_t count, float *to, int64_t stride) {
    int64_t i = 0;
#if defined(__SSE2__)
    if (stride == 1) {
        for (; i + 4 <= count; i += 4) {
            __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(from + i));
            __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(from + i + 2));
            _mm_storeu_ps(to + i, _mm_movelh_ps(low, high));
        }
    } else {
        for (; i + 2 <= count; i += 2) {
            __m128 f = _mm_cvtpd_ps(_mm_loadu_pd(from + i));
            _mm_store_ss(to + i * stride, f);
            _mm_store_ss(to + (i + 1) * stride, _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1)));
        }
    }
#endif
    narrow_plain(from + i, count - i, to + i * stride, stride);
}

}  // namespace plenwick
