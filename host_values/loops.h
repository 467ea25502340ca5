#pragma once
// Serial forms of the engine's loops over working lines and target rows, a threaded loop
// over the working lines, and a comparator that orders two records by a sort key computed
// from their colours.

#include <cstdint>

#include "engine/info.h"
#include "engine/resample.h"

// Clears the add-on's initialised flag, as uxp_addon_terminate does.
void clear_initialized();

namespace velmora::utils {

// sort_line over every working line in increasing order, stopping at the first line that
// fails. A std::exception from a line becomes the error text.
bool sort_all_lines(Info& info);

// The row task over every working line on worker threads.
bool for_all_lines_threaded(const RowFunction& task, Info& info);

// resample_row over every target row in increasing order with the transform last set up,
// stopping at the first row that fails.
bool resample_all_rows(Info& info);

struct PixelComparator {
    PixelComparator(std::int32_t sortby, std::int32_t order, std::int32_t color_mode);

    // True when a goes before b. Keys are computed from the colours at every call; equal
    // keys give false in either argument order.
    bool operator()(const PixelRecord& a, const PixelRecord& b) const;

    const std::int32_t sortby;      // the codes of Params::sortby
    const std::int32_t order;       // 1 ascending, anything else descending
    const std::int32_t color_mode;  // 2: key colour and luma, else colour and channel mean
};

}  // namespace velmora::utils
