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

// What a trigger, a sort key or a comparator reads off a colour.
enum class ColorMeasure : std::uint8_t {
    red,
    green,
    blue,
    alpha,
    minimum,
    maximum,
    parity,  // 1 when an odd number of r, g and b lie above one half, else 0
    saturation,
    hue,  // as a fraction of the full turn
    luma,
    mean,
};

// The trigger modes and the sort keys number the measures differently; a code outside
// either list reads the luma.
ColorMeasure trigger_measure(std::int32_t mode);
ColorMeasure sort_measure(std::int32_t sortby);
float color_measure(ColorMeasure measure, float r, float g, float b, float a);

bool sort_line(Info& info, std::uint32_t line);
float trigger_value(std::int32_t mode, float r, float g, float b, float a);
float sort_key(const PixelRecord& record, std::int32_t sortby);
Hsv rgb_to_hsv(float r, float g, float b);

// Runs sort_line over every line in increasing order on the calling thread: the
// reference result that any parallel pass must reproduce bit for bit.
void sort_lines_in_order(Info& info);

}  // namespace velmora::utils
