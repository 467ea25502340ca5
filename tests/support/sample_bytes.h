#pragma once
// Input buffers for the render call: interleaved samples of an image at a bit depth.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace velmora::testing {

// Samples of a width × height image, random but fixed, in the range of the depth.
inline std::vector<std::uint8_t> image_bytes(int width, int height, int channels, int bit_depth,
                                             unsigned seed = 1) {
    std::mt19937 gen(seed);
    const std::size_t samples = static_cast<std::size_t>(width) * height * channels;
    std::vector<std::uint8_t> out(samples * (bit_depth / 8));
    for (std::size_t i = 0; i < samples; ++i) {
        if (bit_depth == 8) {
            out[i] = static_cast<std::uint8_t>(gen() % 256);
        } else if (bit_depth == 16) {
            const auto v = static_cast<std::uint16_t>(gen() % 32769);
            std::memcpy(&out[i * 2], &v, 2);
        } else {
            const float v = static_cast<float>(gen() % 1001) / 1000.0f;
            std::memcpy(&out[i * 4], &v, 4);
        }
    }
    return out;
}

// Bytes of a fixed pattern, whatever samples they make at any depth.
inline std::vector<std::uint8_t> patterned_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>((i * 89 + (i / 7) * 13) & 0xff);
    }
    return out;
}

}  // namespace velmora::testing
