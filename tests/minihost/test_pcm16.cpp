// The conversion of floats to 16-bit PCM that writes use: the vector path
// gives the shorts and the clip count of the plain one, sample by sample, at
// every lane position and in the tail, on the values where a conversion goes
// wrong (the range's ends and just past them, NaN, infinities, denormals,
// halves between steps).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "pcm16.h"

namespace {

using vhost_audio_file::pcm16;
using vhost_audio_file::pcm16_plain;

float from_bits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

const float kInf = std::numeric_limits<float>::infinity();
const float kStep = 1.0f / 32768.0f;

// Each edge with what it must give and whether it counts as clipped.
struct Edge {
    float value;
    short expected;
    bool clipped;
};
const Edge kEdges[] = {
    {0.0f, 0, false},
    {-0.0f, 0, false},
    {1.0f, 32767, false},
    {-1.0f, -32768, false},
    {std::nextafter(1.0f, 2.0f), 32767, true},
    {std::nextafter(-1.0f, -2.0f), -32768, true},
    {std::nextafter(1.0f, 0.0f), 32767, false},
    {std::nextafter(-1.0f, 0.0f), -32768, false},
    {1.5f, 32767, true},
    {-7.0f, -32768, true},
    {kInf, 32767, true},
    {-kInf, -32768, true},
    {std::numeric_limits<float>::quiet_NaN(), 0, true},
    {from_bits(0xffc00001u), 0, true},  // a negative NaN with a payload
    {from_bits(0x7f800001u), 0, true},  // a signalling NaN
    {std::numeric_limits<float>::denorm_min(), 0, false},
    {-std::numeric_limits<float>::denorm_min(), 0, false},
    {from_bits(0x007fffffu), 0, false},  // the largest denormal
    {0.5f * kStep, 0, false},            // halves go to the even step
    {1.5f * kStep, 2, false},
    {2.5f * kStep, 2, false},
    {-0.5f * kStep, 0, false},
    {-1.5f * kStep, -2, false},
    {-2.5f * kStep, -2, false},
    {32766.5f * kStep, 32766, false},
    {32767.5f * kStep, 32767, false},  // 32768, the even step, is written as 32767
    {-32767.5f * kStep, -32768, false},
    {std::nextafter(0.5f * kStep, 1.0f), 1, false},
    {std::nextafter(0.5f * kStep, 0.0f), 0, false},
    {0.25f, 8192, false},
    {-0.75f, -24576, false},
};

TEST(Pcm16, PlainConversionGivesTheStepsAndCountsTheClipped) {
    for (const Edge &e : kEdges) {
        short out = 12345;
        EXPECT_EQ(pcm16_plain(&e.value, 1, &out), e.clipped ? 1 : 0) << e.value;
        EXPECT_EQ(out, e.expected) << e.value;
    }
}

// Both paths over the same samples: equal shorts, bit for bit, and counts.
void expect_same(const std::vector<float> &in, size_t first, size_t count) {
    std::vector<short> plain(count + 1, 7), fast(count + 1, 7);
    int64_t plain_clipped = pcm16_plain(in.data() + first, count, plain.data());
    int64_t fast_clipped = pcm16(in.data() + first, count, fast.data());
    ASSERT_EQ(fast, plain) << "from " << first << ", " << count << " samples";
    ASSERT_EQ(fast_clipped, plain_clipped) << "from " << first << ", " << count << " samples";
}

TEST(Pcm16, VectorPathEqualsThePlainOneAtEveryLaneAndInTheTail) {
    // The edges one after another, then shifted by one place at a time, so
    // that each meets every lane; runs of every length up to beyond three
    // vectors, from every start up to one vector in.
    std::vector<float> in;
    for (size_t shift = 0; shift < 8; ++shift) {
        for (size_t i = 0; i < shift; ++i) in.push_back(0.125f);
        for (const Edge &e : kEdges) in.push_back(e.value);
    }
    for (size_t first = 0; first < 8; ++first)
        for (size_t count = 0; count <= 40 && first + count <= in.size(); ++count)
            expect_same(in, first, count);
    expect_same(in, 0, in.size());
    for (const Edge &e : kEdges) {
        std::vector<float> same(19, e.value);
        expect_same(same, 0, same.size());
    }
}

TEST(Pcm16, VectorPathEqualsThePlainOneOnRandomSamplesAndBitPatterns) {
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> near_range(-1.25f, 1.25f);
    std::vector<float> in(1 << 16);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = i % 4 == 3 ? from_bits(static_cast<uint32_t>(random())) : near_range(random);
    expect_same(in, 0, in.size());
    expect_same(in, 3, in.size() - 3);
}

// The widening of reads: the vector path gives the plain one's floats, bit
// for bit, for every step, at every lane position and in the tail.
TEST(Pcm16, WideningVectorPathEqualsThePlainOneForEveryStepAndTail) {
    std::vector<short> steps;
    for (int v = -32768; v <= 32767; ++v) steps.push_back(static_cast<short>(v));
    for (size_t first = 0; first < 8; ++first) {
        for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(15),
                             size_t(17), steps.size() - first}) {
            std::vector<float> plain(count + 1, 7.0f), fast(count + 1, 7.0f);
            vhost_audio_file::floats_of_pcm16_plain(steps.data() + first, count, plain.data());
            vhost_audio_file::floats_of_pcm16(steps.data() + first, count, fast.data());
            ASSERT_EQ(0, std::memcmp(plain.data(), fast.data(), plain.size() * sizeof(float)))
                << "from " << first << ", " << count << " steps";
        }
    }
    float one;
    const short low = -32768;
    vhost_audio_file::floats_of_pcm16_plain(&low, 1, &one);
    EXPECT_EQ(one, -1.0f);
}

}  // namespace
