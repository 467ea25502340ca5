#pragma once
// Gradient noise for the trigger shift of the line pass.

#include <cstdint>

namespace velmora::utils {

// The gradient of one lattice corner dotted with the offset (x, y, z): the low four bits of
// hash pick two of the offsets and their signs.
double perlin_gradient(int hash, double x, double y, double z);

// One octave of improved gradient noise on the fixed plane z = 0.34567.
double perlin_noise_2d(const std::uint8_t* permutation, double x, double y);

// The fractal sum of `octaves` octaves starting at (x, y): each octave doubles the
// coordinates and halves the amplitude. Exactly the value of the plain loop for every
// octave count, but it stops as soon as later octaves can no longer change the sum.
double octave_sum(const std::uint8_t* permutation, double x, double y, std::int32_t octaves);

}  // namespace velmora::utils
