#pragma once
// The records of one span of the working grid, for the span passes.

#include <cstdint>
#include <stdexcept>

#include "engine/info.h"

namespace velmora::utils {

// Records start .. start + length - 1 of the working grid. A span that does not lie
// inside it throws instead of being read or written out of bounds.
inline PixelRecord* span_records(Info& info, std::int32_t start, std::int32_t length) {
    if (start < 0 || length < 0 ||
        static_cast<std::int64_t>(start) + length >
            static_cast<std::int64_t>(info.working_buffer.size())) {
        throw std::out_of_range("span outside the working grid");
    }
    return info.working_buffer.data() + start;
}

}  // namespace velmora::utils
