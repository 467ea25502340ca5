#pragma once
// Span passes that change colours in place: box blur and the saturation/contrast boost.

#include <cstdint>

#include "engine/info.h"

namespace velmora::utils {

struct Rgb {
    float red;
    float green;
    float blue;
};

void blur_span(Info& info, std::int32_t start, std::int32_t length);
void pop_span(Info& info, std::int32_t start, std::int32_t length);
Rgb hsv_to_rgb(float hue, float saturation, float value);

}  // namespace velmora::utils
