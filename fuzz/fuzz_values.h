/*
 * Maps fuzz bytes onto Params fields and colour channels. Each any_ helper first consumes a
 * selector, then takes one of three things: a value from a fixed range, raw bits reinterpreted
 * with std::bit_cast, or an entry of a special-value table chosen by pick. any_params reads one
 * 32-bit word up front and walks its bits in field order. That order fixes which bit governs each
 * setting and which later bytes it consumes.
 */
#pragma once
// Turning fuzz bytes into the values a script could send: mostly the meaningful range of
// a setting, often one of the values that break arithmetic (NaN, infinities, extremes,
// zero, negative), sometimes raw bits.

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "engine/info.h"

namespace velmora::fuzz {

// any_float draws from this table for two of its four selector values. 2147483648 is one past the
// int32 maximum.
inline constexpr float kSpecialFloats[] = {0.0f,
                                           -0.0f,
                                           1.0f,
                                           -1.0f,
                                           0.5f,
                                           2.0f,
                                           0.1f,
                                           0.25f,
                                           0.75f,
                                           1.5f,
                                           3.0f,
                                           10.0f,
                                           45.0f,
                                           90.0f,
                                           -30.0f,
                                           360.0f,
                                           1e-3f,
                                           1e-30f,
                                           1e6f,
                                           1e10f,
                                           1e30f,
                                           -1e30f,
                                           std::numeric_limits<float>::max(),
                                           -std::numeric_limits<float>::max(),
                                           std::numeric_limits<float>::denorm_min(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity(),
                                           std::numeric_limits<float>::quiet_NaN(),
                                           -std::numeric_limits<float>::quiet_NaN(),
                                           2147483648.0f,
                                           -2147483648.0f};

// any_double draws from this table for selectors 2 and 3. It holds values on both sides of the
// int32 limits (2147483647 and 2147483648, -2147483648 and -2147483649) and 2^32.
inline constexpr double kSpecialDoubles[] = {0.0,
                                             -0.0,
                                             1.0,
                                             -1.0,
                                             0.5,
                                             2.0,
                                             2.7,
                                             0.9,
                                             3.0,
                                             4.0,
                                             4.9,
                                             8.0,
                                             16.0,
                                             16.5,
                                             32.0,
                                             12.0,
                                             24.0,
                                             1e10,
                                             -1e10,
                                             1e40,
                                             -1e40,
                                             2147483647.0,
                                             2147483648.0,
                                             -2147483648.0,
                                             -2147483649.0,
                                             4294967296.0,
                                             1e300,
                                             std::numeric_limits<double>::max(),
                                             std::numeric_limits<double>::denorm_min(),
                                             std::numeric_limits<double>::infinity(),
                                             -std::numeric_limits<double>::infinity(),
                                             std::numeric_limits<double>::quiet_NaN()};

// any_int draws from this table for two of its three selector values. It holds every count from 0
// to 11 along with the int32 extremes.
inline constexpr std::int32_t kSpecialInts[] = {0,
                                                1,
                                                2,
                                                3,
                                                4,
                                                5,
                                                6,
                                                7,
                                                8,
                                                9,
                                                10,
                                                11,
                                                -1,
                                                -2,
                                                64,
                                                1000,
                                                100000,
                                                std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max()};

// Consumes one index in 0 .. N - 1, so every entry is reachable. Once the provider is out of
// bytes, ConsumeIntegralInRange returns the lower bound, so the first entry is picked.
template <typename T, std::size_t N>
T pick(FuzzedDataProvider& in, const T (&table)[N]) {
    return table[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// A float setting: a small value near its useful range, a special value, or raw bits.
inline float any_float(FuzzedDataProvider& in) {
    // Selector 0 gives a value in -2..2, selector 1 raw bits (any NaN payload, denormal or
    // infinity), and selectors 2 and 3 a table entry. An exhausted input yields selector 0 and
    // then -2.0.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
        case 1:
            return std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
        default:
            return pick(in, kSpecialFloats);
    }
}

// Same shape as any_float, but the range case spans -3 to 40 and the raw case takes 64 bits.
inline double any_double(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.ConsumeFloatingPointInRange<double>(-3.0, 40.0);
        case 1:
            return std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
        default:
            return pick(in, kSpecialDoubles);
    }
}

// Case 0 takes any int32; the other two cases take a table entry.
inline std::int32_t any_int(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return in.ConsumeIntegral<std::int32_t>();
        default:
            return pick(in, kSpecialInts);
    }
}

// A colour channel: mostly in 0..1, sometimes out of range or not a number.
inline float any_channel(FuzzedDataProvider& in) {
    // Bytes 0..239 map evenly onto 0..1: 0 gives 0, 239 gives 1 and 120 gives about 0.502. The 16
    // bytes 240..255 pick a special float instead, which may lie outside 0..1 or be NaN.
    const std::uint8_t b = in.ConsumeIntegral<std::uint8_t>();
    if (b < 240) return static_cast<float>(b) / 239.0f;
    return pick(in, kSpecialFloats);
}

inline velmora::utils::Params any_params(FuzzedDataProvider& in) {
    velmora::utils::Params p;
    // One flag word decides which settings leave their defaults, so that short inputs
    // still reach the default paths.
    const std::uint32_t change = in.ConsumeIntegral<std::uint32_t>();
    // The 32 settings below use bits 0 to 31 once each, in call order: bit 0 for affect and bit 31
    // for stretch. The & 31 keeps the shift below 32.
    int bit = 0;
    const auto changed = [&] { return (change >> (bit++ & 31)) & 1u; };
    const auto i32 = [&](std::int32_t& f) {
        // A setting whose bit is clear consumes no bytes and keeps the value p was constructed
        // with.
        if (changed()) f = any_int(in);
    };
    const auto f32 = [&](float& f) {
        if (changed()) f = any_float(in);
    };
    const auto flag = [&](bool& f) {
        if (changed()) f = in.ConsumeBool();
    };
    // Reordering or inserting a call here shifts which flag bit and which bytes govern every later
    // setting, so stored inputs would map to different parameters.
    i32(p.affect);
    i32(p.trigger);
    i32(p.sortby);
    i32(p.output);
    i32(p.stretch_priority);
    f32(p.rotation);
    f32(p.threshold);
    f32(p.threshold_out);
    f32(p.feather_start);
    f32(p.feather_end);
    f32(p.resolution);
    f32(p.growth);
    f32(p.offset);
    f32(p.offset_random);
    f32(p.cycle);
    f32(p.pop);
    i32(p.pop_where);
    f32(p.block_height);
    f32(p.block_width);
    f32(p.stretch_factor);
    f32(p.noise_scale);
    f32(p.noise);
    i32(p.noise_octaves);
    i32(p.noise_seed);
    i32(p.random_seed);
    i32(p.blur);
    flag(p.invert);
    flag(p.fill);
    flag(p.preserve_alpha);
    flag(p.affect_background);
    flag(p.mirror);
    flag(p.stretch);
    return p;
}

}  // namespace velmora::fuzz
