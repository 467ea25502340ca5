#include "engine/shape_passes.h"

#include <algorithm>
#include <cmath>

#include "engine/numeric.h"
#include "engine/span_records.h"

namespace velmora::utils {
namespace {

void copy_rgb(PixelRecord& to, const PixelRecord& from) {
    to.color[kRed] = from.color[kRed];
    to.color[kGreen] = from.color[kGreen];
    to.color[kBlue] = from.color[kBlue];
}

void blend_rgb(PixelRecord& record, const PixelRecord& before, float w) {
    for (int ch = kRed; ch <= kBlue; ++ch) {
        record.color[ch] = (1.0f - w) * before.color[ch] + w * record.color[ch];
    }
}

}  // namespace

std::int32_t stretch_span(Info& info, std::int32_t start, std::int32_t length,
                          const std::vector<PixelRecord>& pre_sort, std::int32_t limit) {
    if (length <= 0) {
        return 0;
    }
    const float factor = info.effective.stretch_factor;
    const std::int32_t cap = std::max(limit, 0);
    const float product = static_cast<float>(length) * factor;
    std::int32_t stretched;
    if (std::isnan(product)) {
        // No length follows from a NaN factor: the span stays as it is, unstretched.
        return std::min(length, cap);
    } else if (product >= 2147483648.0f) {
        stretched = cap;
    } else {
        // A negative factor never reaches here from the line pass; it would stretch to nothing.
        stretched = std::clamp(to_int32(product), 0, cap);
    }
    if (stretched < 1) {
        return stretched;
    }
    // Both the span and its stretched length must lie in the grid, whatever the source:
    // the sorted source reads the span's `length` records, every source writes `stretched`.
    PixelRecord* records = span_records(info, start, std::max(length, stretched));

    // A stretch priority outside StretchSource has no source: the colours stay unstretched
    // and only the length changes.
    const auto priority = static_cast<StretchSource>(info.effective.stretch_priority);
    std::vector<PixelRecord> current;
    const PixelRecord* source = nullptr;
    if (priority == StretchSource::sorted) {
        current.assign(records, records + length);
        source = current.data();
    } else if (priority == StretchSource::unsorted &&
               pre_sort.size() >= static_cast<std::size_t>(length)) {
        source = pre_sort.data();
    }
    if (source == nullptr) {
        return stretched;
    }
    for (std::int32_t i = 0; i < stretched; ++i) {
        // i < length × factor keeps k below length but for rounding; the clamp makes sure.
        const std::int32_t k =
            std::clamp(to_int32(quotient(static_cast<float>(i), factor)), 0, length - 1);
        copy_rgb(records[i], source[k]);
    }
    return stretched;
}

void mirror_span(Info& info, std::int32_t start, std::int32_t length) {
    if (length <= 0 || !info.effective.mirror) {
        return;
    }
    PixelRecord* records = span_records(info, start, length);
    // Every source lies at or before the middle and every target at or after it, so the
    // second half can be written in place without a copy of the span.
    for (std::int32_t i = length / 2; i < length; ++i) {
        records[i] = records[length - 1 - i];
    }
}

void cycle_span(Info& info, std::int32_t start, std::int32_t length) {
    if (length <= 0) {
        return;
    }
    const float product = static_cast<float>(length) * info.effective.cycle;
    if (!(product >= 1.0f) || product >= 2147483648.0f) {
        return;
    }
    PixelRecord* records = span_records(info, start, length);
    const std::int32_t k = to_int32(product) % length;
    std::rotate(records, records + k, records + length);
}

void feather_span_start(Info& info, std::int32_t start, std::int32_t length,
                        const std::vector<PixelRecord>& pre_sort) {
    if (length <= 0) {
        return;
    }
    std::int32_t m = to_int32(static_cast<float>(length) * info.effective.feather_start);
    if (m < 1) {
        return;
    }
    PixelRecord* records = span_records(info, start, length);
    // A zone longer than the span is clipped to it, and weights follow the clipped length;
    // positions past the pre-sort copy (a lengthened span) have nothing to blend with.
    m = std::min(m, length);
    const std::int32_t blended =
        std::min<std::int64_t>(m, static_cast<std::int64_t>(pre_sort.size()));
    for (std::int32_t i = 0; i < blended; ++i) {
        blend_rgb(records[i], pre_sort[static_cast<std::size_t>(i)],
                  quotient(static_cast<float>(i), static_cast<float>(m)));
    }
}

void feather_span_end(Info& info, std::int32_t start, std::int32_t length,
                      const std::vector<PixelRecord>& pre_sort) {
    if (length <= 0) {
        return;
    }
    std::int32_t m = to_int32(static_cast<float>(length) * info.effective.feather_end);
    if (m <= 1) {
        return;
    }
    PixelRecord* records = span_records(info, start, length);
    m = std::min(m, length);
    for (std::int32_t i = 0; i <= m - 2; ++i) {
        const std::int32_t j = length - 1 - i;
        if (static_cast<std::size_t>(j) >= pre_sort.size()) {
            continue;  // no pre-sort record at this position
        }
        blend_rgb(records[j], pre_sort[static_cast<std::size_t>(j)],
                  quotient(static_cast<float>(i), static_cast<float>(m)));
    }
}

}  // namespace velmora::utils
