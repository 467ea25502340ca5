/*
 * Runs the engine's per-line sort and per-row resample serially over every line or row, passes the
 * line loop to the threaded row runner, and orders pixel records for sorting. The serial loops
 * return false at the first failing line or row. Only the sort loop turns a thrown std::exception
 * into the Info's error text. PixelComparator recomputes both keys from the records' colours on
 * each comparison, using key colours and luma only in colour mode 2.
 */
#include "host_values/loops.h"

#include <algorithm>
#include <exception>

#include "addon/host_api.h"
#include "engine/color_math.h"
#include "engine/line_pass.h"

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
        // Exceptions of other types are not caught here and leave the loop.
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
    // A dst_height of zero or less runs no rows and returns true.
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
    ColorMeasure measure = sort_measure(sortby);
    // The default key: the luma of the key colours, the plain mean of the colours.
    if (measure == ColorMeasure::luma && color_mode != 2) measure = ColorMeasure::mean;
    return color_measure(measure, colour[kRed], colour[kGreen], colour[kBlue], colour[kAlpha]);
}

}  // namespace

bool PixelComparator::operator()(const PixelRecord& a, const PixelRecord& b) const {
    const float key_a = comparator_key(a, sortby, color_mode);
    const float key_b = comparator_key(b, sortby, color_mode);
    // With order 1, keys 0.2 and 0.5 give true for (0.2, 0.5), so the order is ascending; any
    // other order reverses it. NaN keys give false both ways.
    return order == 1 ? key_a < key_b : key_a > key_b;
}

}  // namespace velmora::utils
