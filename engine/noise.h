#pragma once

#include <cstdint>

namespace velmora::utils {

// One octave of improved gradient noise on the fixed plane z = 0.34567.
double perlin_noise_2d(const std::uint8_t* permutation, double x, double y);

}  // namespace velmora::utils
