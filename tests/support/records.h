#pragma once
// Builders for grids of pixel records, as the add-on's sample conversion would make them:
// the trigger and key colours equal to the colour, every other field zero.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/info.h"

namespace velmora::testing {

using Argb = std::array<float, 4>;  // alpha, red, green, blue

inline velmora::utils::PixelRecord record_of(const Argb& colour) {
    velmora::utils::PixelRecord r{};
    for (int c = 0; c < 4; ++c) {
        r.color[c] = r.trigger_color[c] = r.key_color[c] = colour[c];
    }
    return r;
}

// width × height records in row order, colour from fn(x, y).
inline velmora::utils::Grid make_image(std::int32_t width, std::int32_t height,
                                       const std::function<Argb(int, int)>& fn) {
    velmora::utils::Grid image;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.push_back(record_of(fn(x, y)));
        }
    }
    return image;
}

// The same as the Info's input image.
inline void fill_image(velmora::utils::Info& info, std::int32_t width, std::int32_t height,
                       const std::function<Argb(int, int)>& fn) {
    info.image = make_image(width, height, fn);
}

// Byte for byte: the same records, NaN payloads and the signs of zeros included.
inline bool same_records(const velmora::utils::Grid& a, const velmora::utils::Grid& b) {
    return a.size() == b.size() &&
           (a.empty() ||
            std::memcmp(a.data(), b.data(), a.size() * sizeof(velmora::utils::PixelRecord)) == 0);
}

}  // namespace velmora::testing
