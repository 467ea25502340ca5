#pragma once
// The engine's results are defined to the last bit, so the few places where the Windows
// and macOS libraries' arithmetic differs are decided here and nowhere else.

#include <cmath>
#include <cstdint>
#include <limits>

#ifndef VELMORA_APPLE_ARITHMETIC
#if defined(__APPLE__)
#define VELMORA_APPLE_ARITHMETIC 1
#else
#define VELMORA_APPLE_ARITHMETIC 0
#endif
#endif

namespace velmora::utils {

// The macOS library divides where the Windows library multiplies by a single-precision
// reciprocal. The Windows form is the rule.
inline constexpr bool apple_arithmetic = VELMORA_APPLE_ARITHMETIC != 0;

// a / b in this library's form: a * (1 / b) on Windows, a / b on macOS.
inline float quotient(float a, float b) {
    if constexpr (apple_arithmetic) {
        return a / b;
    } else {
        return a * (1.0f / b);
    }
}

// Truncation toward zero; NaN and values outside int32 give INT32_MIN, as the host
// number conversion does. Never an undefined cast.
inline std::int32_t to_int32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}
inline std::int32_t to_int32(float v) { return to_int32(static_cast<double>(v)); }

// The single-precision value nearest to pi / 180.
inline constexpr float kDegreesToRadians = 0.017453292f;

// A rotation that is not a number turns nothing, like 0.
inline bool turns(float degrees) { return degrees < 0.0f || degrees > 0.0f; }

}  // namespace velmora::utils
