#pragma once
// The line pass: spans found along one working line, reshaped, sorted or painted, and
// handed to the span passes.

#include <cstdint>

#include "engine/info.h"

namespace velmora::utils {

struct Hsv {
    float hue;  // degrees
    float saturation;
    float value;
};

bool sort_line(Info& info, std::uint32_t line);
float trigger_value(std::int32_t mode, float r, float g, float b, float a);
float sort_key(const PixelRecord& record, std::int32_t sortby);
Hsv rgb_to_hsv(float r, float g, float b);

// Runs sort_line over every line in increasing order on the calling thread: the
// reference result that any parallel pass must reproduce bit for bit.
void sort_lines_in_order(Info& info);

}  // namespace velmora::utils
