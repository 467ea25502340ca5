#pragma once
// Building the working grid from the image grid before the line pass, and carrying it
// back afterwards.

#include <cstdint>
#include <utility>

#include "engine/info.h"

namespace velmora::utils {

bool prepare(Info& info, std::int32_t width, std::int32_t height);
bool apply_settings(Info& info);
bool compute_layout(Info& info);
bool load_working_buffer(Info& info);
bool takeout_pixels(Info& info);
std::pair<std::int32_t, std::int32_t> rotated_size(std::int32_t width, std::int32_t height,
                                                   float degrees);
// True when the effective rotation or resolution makes the grid differ from the image.
bool is_transformed(const Info& info);

}  // namespace velmora::utils
