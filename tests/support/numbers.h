// Numbers as the tests and the fuzzer look at them: the bits of a float or a
// double, and a double written as a script shows it.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

inline uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline float from_bits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline uint64_t double_bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// The fewest digits that read back as the same double: "0.1", "-0", "NaN",
// "Infinity", "1e+21".
inline std::string shortest(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, d);
    return std::string(text, ec == std::errc() ? end : text);
}
