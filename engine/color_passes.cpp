/*
 * Changes the colours of one span of working-grid records in place, reached through span_records.
 * blur_span replaces each record's red, green and blue with their mean over a sliding window.
 * pop_span raises saturation and value, then stretches contrast around a grey level, with a
 * strength weighted along the span. Both clamp results to [0, 1] and leave alpha untouched.
 */
#include "engine/color_passes.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "engine/color_math.h"
#include "engine/numeric.h"
#include "engine/span_records.h"

namespace velmora::utils {
namespace {

// A NaN becomes 0.
float clamp_unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// The grey level of the contrast stretch: one unit in the last place below the float
// nearest to 128/255.
const float kContrastCenter = std::bit_cast<float>(0x3F008080u);
// The pole of the contrast factor, 259/255.
constexpr float kContrastPole = 1.0156863f;

}  // namespace

void blur_span(Info& info, std::int32_t start, std::int32_t length) {
    if (length == 0) {
        return;
    }
    PixelRecord* records = span_records(info, start, length);
    struct Triple {
        float r, g, b;
    };
    // The blurred colours are kept apart until the end because the running sums later subtract
    // records behind k; writing in place would subtract blurred values instead of the originals.
    std::vector<Triple> scratch(static_cast<std::size_t>(length));

    const std::int64_t n = length;
    // A blur of 0 or below still averages over one neighbour on each side.
    const std::int64_t radius = std::max<std::int32_t>(info.effective.blur, 1);
    float sr = 0.0f, sg = 0.0f, sb = 0.0f;
    const auto add = [&](std::int64_t i) {
        sr += records[i].color[kRed];
        sg += records[i].color[kGreen];
        sb += records[i].color[kBlue];
    };
    const auto subtract = [&](std::int64_t i) {
        sr -= records[i].color[kRed];
        sg -= records[i].color[kGreen];
        sb -= records[i].color[kBlue];
    };
    // Primes the sums with the window of record 0: records 0 to min(radius, n - 1).
    for (std::int64_t i = 0, last = std::min(radius, n - 1); i <= last; ++i) {
        add(i);
    }
    for (std::int64_t k = 0; k < n; ++k) {
        if (k > 0) {
            if (k - radius - 1 >= 0) {
                subtract(k - radius - 1);
            }
            if (k + radius < n) {
                add(k + radius);
            }
        }
        // The window is clipped to the span: n = 5 and radius 2 give 3 records at k = 0, 5 at k =
        // 2 and 3 at k = 4.
        const float window =
            static_cast<float>(std::min(n, k + radius + 1) - std::max<std::int64_t>(0, k - radius));
        scratch[static_cast<std::size_t>(k)] = {clamp_unit(quotient(sr, window)),
                                                clamp_unit(quotient(sg, window)),
                                                clamp_unit(quotient(sb, window))};
    }
    for (std::int64_t k = 0; k < n; ++k) {
        const Triple& t = scratch[static_cast<std::size_t>(k)];
        records[k].color[kRed] = t.r;
        records[k].color[kGreen] = t.g;
        records[k].color[kBlue] = t.b;
    }
}

void pop_span(Info& info, std::int32_t start, std::int32_t length) {
    if (length <= 0) {
        return;
    }
    PixelRecord* records = span_records(info, start, length);
    const Params& p = info.effective;
    for (std::int32_t i = 0; i < length; ++i) {
        PixelRecord& record = records[i];
        float weight;
        // Codes outside the list weigh evenly.
        switch (static_cast<PopWhere>(p.pop_where)) {
            case PopWhere::towards_end:
                weight = p.pop * record.position;
                break;
            case PopWhere::towards_start:
                weight = (1.0f - record.position) * p.pop;
                break;
            case PopWhere::evenly:
            default:
                weight = p.pop;
                break;
        }
        const float c = weight * 0.2f;
        // Weight 0 gives c = 0 and a contrast of exactly 1; weight 1 gives c = 0.2 and about
        // 1.2188 / 0.8157 ≈ 1.494.
        const float contrast = ((c + 1.0f) * kContrastPole) / (kContrastPole - c);
        const Hsv hsv = rgb_to_hsv(record.color[kRed], record.color[kGreen], record.color[kBlue]);
        // Saturation moves towards 1 by the weight, and value by half of it: weight 1 gives full
        // saturation and a value of (1 + v) / 2.
        const float saturation = (1.0f - hsv.saturation) * weight + hsv.saturation;
        const float value = ((1.0f - hsv.value) * weight) * 0.5f + hsv.value;
        const Rgb rgb = hsv_to_rgb(hsv.hue, saturation, value);
        record.color[kRed] = clamp_unit((rgb.red - kContrastCenter) * contrast + kContrastCenter);
        record.color[kGreen] =
            clamp_unit((rgb.green - kContrastCenter) * contrast + kContrastCenter);
        record.color[kBlue] = clamp_unit((rgb.blue - kContrastCenter) * contrast + kContrastCenter);
    }
}

}  // namespace velmora::utils
