#include "host_values/loops.h"

#include <algorithm>
#include <exception>

#include "addon/host_api.h"
#include "engine/line_pass.h"
#include "engine/numeric.h"

void clear_initialized() { initialized = false; }

namespace velmora::utils {

bool sort_all_lines(Info& info) {
    const std::int32_t lines = info.line_count;
    try {
        for (std::int32_t line = 0; line < lines; ++line) {
            if (!sort_line(info, static_cast<std::uint32_t>(line))) {
                return false;
            }
        }
    } catch (const std::exception& e) {
        info.error_text = e.what();
        return false;
    }
    return true;
}

bool for_all_lines_threaded(const RowFunction& task, Info& info) {
    // A negative count would turn into billions of rows as an unsigned count.
    const std::int32_t lines = std::max(info.line_count, 0);
    return for_each_row_threaded(task, info, static_cast<unsigned>(lines));
}

bool resample_all_rows(Info& info) {
    const std::int32_t rows = info.dst_height;
    for (std::int32_t row = 0; row < rows; ++row) {
        if (!resample_row(info, static_cast<unsigned>(row))) {
            return false;
        }
    }
    return true;
}

PixelComparator::PixelComparator(std::int32_t sortby, std::int32_t order, std::int32_t color_mode)
    : sortby(sortby), order(order), color_mode(color_mode) {}

namespace {

float comparator_key(const PixelRecord& record, std::int32_t sortby, std::int32_t color_mode) {
    const float* colour = color_mode == 2 ? record.key_color : record.color;
    const float a = colour[kAlpha];
    const float r = colour[kRed];
    const float g = colour[kGreen];
    const float b = colour[kBlue];
    switch (sortby) {
        case 1:
            return r;
        case 2:
            return g;
        case 3:
            return b;
        case 4:
            return a;
        case 5:
            return std::min(std::min(r, g), b);
        case 6:
            return std::max(std::max(r, g), b);
        case 7: {
            const int above = (r > 0.5f ? 1 : 0) + (g > 0.5f ? 1 : 0) + (b > 0.5f ? 1 : 0);
            return (above % 2 == 1) ? 1.0f : 0.0f;
        }
        case 9:
            return rgb_to_hsv(r, g, b).saturation;
        case 10:
            return quotient(rgb_to_hsv(r, g, b).hue, 360.0f);
        default:
            if (color_mode == 2) {
                return (0.2126f * r + 0.7152f * g) + 0.0722f * b;
            }
            return quotient((r + g) + b, 3.0f);
    }
}

}  // namespace

bool PixelComparator::operator()(const PixelRecord& a, const PixelRecord& b) const {
    const float key_a = comparator_key(a, sortby, color_mode);
    const float key_b = comparator_key(b, sortby, color_mode);
    return order == 1 ? key_a < key_b : key_a > key_b;
}

}  // namespace velmora::utils
