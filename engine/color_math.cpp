/*
 * Converts between RGB and HSV, with hue in degrees in [0, 360) and saturation and value in the
 * channels' scale. The colour measures read saturation and hue through rgb_to_hsv.
 */
#include "engine/color_math.h"

namespace velmora::utils {

Hsv rgb_to_hsv(float r, float g, float b) {
    const float value = max3(r, g, b);
    const float delta = value - min3(r, g, b);
    // Grey and black give hue 0 and saturation 0. The negated test also catches a NaN value.
    if (delta < 1e-5f || !(value > 0.0f)) {
        return {0.0f, 0.0f, value};
    }
    const float saturation = delta / value;
    float h;
    // The hue sector follows the largest channel, and ties go to red, then green. For example, r =
    // 1, g = 0.5, b = 0 gives delta 1, h = 0.5 and a hue of 30.
    if (r >= value) {
        h = quotient(g - b, delta);
    } else if (g >= value) {
        h = quotient(b - r, delta) + 2.0f;
    } else {
        h = quotient(r - g, delta) + 4.0f;
    }
    float hue = h * 60.0f;
    // Only the red sector can go negative: r = 1, g = 0, b = 0.5 gives -30, which becomes 330.
    if (hue < 0.0f) {
        hue += 360.0f;
    }
    return {hue, saturation, value};
}

Rgb hsv_to_rgb(float hue, float saturation, float value) {
    // Zero, negative and NaN saturation all give grey at the given value.
    if (!(saturation > 0.0f)) {
        return {value, value, value};
    }
    // Exactly 360 or above maps to 0, which keeps hh below sector 6 for hues just at the wrap.
    if (hue >= 360.0f) {
        hue = 0.0f;
    }
    const float hh = quotient(hue, 60.0f);
    const std::int32_t sector = to_int32(hh);
    const float f = hh - static_cast<float>(sector);
    const float p = (1.0f - saturation) * value;
    const float q = (1.0f - f * saturation) * value;
    // p is the lowest channel, and q and t fall and rise across the sector. For hue 30, s 1 and v
    // 1, hh is 0.5; with sector 0 and f 0.5, case 0 gives (1, 0.5, 0).
    const float t = (1.0f - (1.0f - f) * saturation) * value;
    switch (sector) {
        case 0:
            return {value, t, p};
        case 1:
            return {q, value, p};
        case 2:
            return {p, value, t};
        case 3:
            return {p, q, value};
        case 4:
            return {t, p, value};
        // Sector 5 and any sector outside 0 to 4 land here.
        default:
            return {value, p, q};
    }
}

}  // namespace velmora::utils
