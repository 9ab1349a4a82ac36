// Poke's write of doubles into one channel's floats: the vector path stores
// the bits of the plain conversion at every lane position, in every tail and
// at every stride, on the values where a narrowing goes wrong, and touches
// nothing between the channel's samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "narrow.h"

namespace {

using plenwick::narrow;
using plenwick::narrow_plain;

double from_bits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

uint32_t bits_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// NaNs of both signs, quiet and signalling, with payloads above and below
// what a float keeps; zeros of both signs; the float range's ends and just
// past them; values halfway between two floats (ties go to the even one);
// subnormal floats and doubles below the smallest float.
const double kEdges[] = {
    0.0,
    -0.0,
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    from_bits(0x7ff0000000000001ull),  // signalling, payload below a float's
    from_bits(0xfff4000000000000ull),  // signalling, negative
    from_bits(0x7ff8123456789abcull),
    from_bits(0xffffffffffffffffull),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    double(std::numeric_limits<float>::max()),
    std::nextafter(double(std::numeric_limits<float>::max()), 1e300),
    3.4028235677973366e38,  // rounds to infinity
    -3.4028235677973366e38,
    1e300,
    -1e300,
    1.0 + std::ldexp(1.0, -24),      // halfway, to the even 1.0
    1.0 + 3 * std::ldexp(1.0, -24),  // halfway, to the even above
    std::nextafter(1.0 + std::ldexp(1.0, -24), 2.0),
    -(1.0 + std::ldexp(1.0, -24)),
    double(std::numeric_limits<float>::denorm_min()),
    0.5 * double(std::numeric_limits<float>::denorm_min()),  // halfway to 0
    0.75 * double(std::numeric_limits<float>::denorm_min()),
    -double(std::numeric_limits<float>::min()),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    0.1,
    -0.7079457843841379,
    1.0,
    -1.0,
};

// Both paths over the same values into channels of the same fill: equal
// bits everywhere, the samples between the channel's left as they were.
void expect_same(const std::vector<double> &in, size_t first, int64_t count, int64_t stride) {
    const size_t size = static_cast<size_t>(count * stride + stride);
    std::vector<float> plain(size, 0.25f), fast(size, 0.25f);
    narrow_plain(in.data() + first, count, plain.data() + 1, stride);
    narrow(in.data() + first, count, fast.data() + 1, stride);
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(bits_of(fast[i]), bits_of(plain[i]))
            << "float " << i << ", from " << first << ", " << count << " values, stride "
            << stride;
}

TEST(Narrow, PlainConversionRoundsAsTheCastDoes) {
    // The ties and the NaN's quieting, spelt out.
    float out[6];
    const double in[6] = {1.0 + std::ldexp(1.0, -24), 1.0 + 3 * std::ldexp(1.0, -24),
                          3.4028235677973366e38, from_bits(0x7ff0000000000001ull), -0.0,
                          0.5 * double(std::numeric_limits<float>::denorm_min())};
    narrow_plain(in, 6, out, 1);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f + 2 * std::ldexp(1.0f, -23));
    EXPECT_EQ(out[2], std::numeric_limits<float>::infinity());
    EXPECT_EQ(bits_of(out[3]), 0x7fc00000u);
    EXPECT_EQ(bits_of(out[4]), 0x80000000u);
    EXPECT_EQ(bits_of(out[5]), 0u);
}

TEST(Narrow, VectorPathEqualsThePlainOneAtEveryLaneStrideAndTail) {
    // The edges one after another, shifted by one place at a time so that
    // each meets every lane; runs of every length up to beyond four vectors,
    // from every start up to one vector in, into mono to five channels.
    std::vector<double> in;
    for (size_t shift = 0; shift < 4; ++shift) {
        for (size_t i = 0; i < shift; ++i) in.push_back(0.125);
        for (double e : kEdges) in.push_back(e);
    }
    for (int64_t stride = 1; stride <= 5; ++stride) {
        for (size_t first = 0; first < 4; ++first)
            for (int64_t count = 0; count <= 20 && first + count <= in.size(); ++count)
                expect_same(in, first, count, stride);
        expect_same(in, 0, static_cast<int64_t>(in.size()), stride);
    }
}

TEST(Narrow, VectorPathEqualsThePlainOneOnRandomBitPatterns) {
    std::mt19937_64 random(20240612);
    std::uniform_real_distribution<double> near_range(-1.5, 1.5);
    std::vector<double> in(1 << 14);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = i % 2 ? from_bits(random()) : near_range(random);
    for (int64_t stride : {1, 2, 3})
        expect_same(in, 1, static_cast<int64_t>(in.size()) - 1, stride);
}

}  // namespace
