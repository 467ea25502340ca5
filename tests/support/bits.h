#pragma once
// Exact results are compared bit for bit: two floats are the same result only when their
// bits are, which tells -0 from +0 and one NaN from another.

#include <bit>
#include <cstdint>

namespace velmora::testing {

inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

}  // namespace velmora::testing
