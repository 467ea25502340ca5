#pragma once
// Generated photo-like test images and the two settings sets the benchmarks use.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/info.h"

namespace velmora::bench {

// An 8-bit RGBA image, rows top first, alpha always 255.
struct Photo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgba;

    std::int64_t pixels() const { return static_cast<std::int64_t>(width) * height; }
};

// Width and height of a 3:2 image of about `megapixels` million pixels.
std::pair<std::int32_t, std::int32_t> photo_size(double megapixels);

// A deterministic landscape: a sky gradient over textured hills, a sun and a row of hard-
// edged buildings, so the luma crosses the default threshold in spans of every length.
// Built on `threads` threads (0: all); the bytes never depend on the count.
Photo make_photo(std::int32_t width, std::int32_t height, unsigned threads = 0);
Photo make_photo(double megapixels);

// Binary PPM (RGB, alpha dropped) and back (alpha 255), for the peer tool.
void write_ppm(const Photo& photo, const std::string& path);
Photo read_ppm(const std::string& path);

// One setting as the script side would pass it: a number or a boolean.
struct Setting {
    std::string key;
    bool is_bool = false;
    double number = 0.0;
    bool flag = false;
};

// Every setting at its default: an empty list.
std::vector<Setting> default_settings();
// Rotation 30, 4-octave noise, blur 5, pop 0.5, stretch, both feathers, block_height 0.3.
std::vector<Setting> heavy_settings();
// The same list as the Params block the render would read from it.
utils::Params to_params(const std::vector<Setting>& settings);

}  // namespace velmora::bench
