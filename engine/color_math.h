#pragma once
// Colour maths shared by the line pass and the span passes: the HSV conversions and the
// measures that a trigger, a sort key or a comparator reads off a colour. The measures
// are defined here, inline, because the line pass reads one for every pixel it scans and
// every record it sorts.

#include <algorithm>
#include <cstdint>

#include "engine/info.h"
#include "engine/numeric.h"

namespace velmora::utils {

struct Hsv {
    float hue;  // degrees
    float saturation;
    float value;
};

struct Rgb {
    float red;
    float green;
    float blue;
};

Hsv rgb_to_hsv(float r, float g, float b);
Rgb hsv_to_rgb(float hue, float saturation, float value);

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

inline float luma(float r, float g, float b) { return (0.7152f * g + 0.2126f * r) + 0.0722f * b; }
inline float min3(float r, float g, float b) { return std::min(std::min(r, g), b); }
inline float max3(float r, float g, float b) { return std::max(std::max(r, g), b); }

// The trigger modes and the sort keys number the measures differently; a code outside
// either list reads the luma.
inline ColorMeasure trigger_measure(std::int32_t mode) {
    switch (static_cast<TriggerMode>(mode)) {
        case TriggerMode::red:
            return ColorMeasure::red;
        case TriggerMode::green:
            return ColorMeasure::green;
        case TriggerMode::blue:
            return ColorMeasure::blue;
        case TriggerMode::alpha:
            return ColorMeasure::alpha;
        case TriggerMode::minimum:
            return ColorMeasure::minimum;
        case TriggerMode::maximum:
            return ColorMeasure::maximum;
        case TriggerMode::saturation:
            return ColorMeasure::saturation;
        case TriggerMode::hue:
            return ColorMeasure::hue;
        case TriggerMode::luma:
            break;
    }
    return ColorMeasure::luma;
}

inline ColorMeasure sort_measure(std::int32_t sortby) {
    switch (static_cast<SortBy>(sortby)) {
        case SortBy::red:
            return ColorMeasure::red;
        case SortBy::green:
            return ColorMeasure::green;
        case SortBy::blue:
            return ColorMeasure::blue;
        case SortBy::alpha:
            return ColorMeasure::alpha;
        case SortBy::minimum:
            return ColorMeasure::minimum;
        case SortBy::maximum:
            return ColorMeasure::maximum;
        case SortBy::parity:
            return ColorMeasure::parity;
        case SortBy::saturation:
            return ColorMeasure::saturation;
        case SortBy::hue:
            return ColorMeasure::hue;
        case SortBy::luma:
            break;
    }
    return ColorMeasure::luma;
}

inline float color_measure(ColorMeasure measure, float r, float g, float b, float a) {
    switch (measure) {
        case ColorMeasure::red:
            return r;
        case ColorMeasure::green:
            return g;
        case ColorMeasure::blue:
            return b;
        case ColorMeasure::alpha:
            return a;
        case ColorMeasure::minimum:
            return min3(r, g, b);
        case ColorMeasure::maximum:
            return max3(r, g, b);
        case ColorMeasure::parity:
            return ((r > 0.5f) != (g > 0.5f)) != (b > 0.5f) ? 1.0f : 0.0f;
        case ColorMeasure::saturation:
            return rgb_to_hsv(r, g, b).saturation;
        case ColorMeasure::hue:
            return quotient(rgb_to_hsv(r, g, b).hue, 360.0f);
        case ColorMeasure::mean:
            return quotient((r + g) + b, 3.0f);
        case ColorMeasure::luma:
            break;
    }
    return luma(r, g, b);
}

inline float trigger_value(std::int32_t mode, float r, float g, float b, float a) {
    return color_measure(trigger_measure(mode), r, g, b, a);
}

// The key of a record is read off its key colour, which travels with it.
inline float sort_key(const PixelRecord& record, std::int32_t sortby) {
    return color_measure(sort_measure(sortby), record.key_color[kRed], record.key_color[kGreen],
                         record.key_color[kBlue], record.key_color[kAlpha]);
}

}  // namespace velmora::utils
