/*
 * Declarations only: each pass gets a span of info's grid as a start and a length, and
 * stretch_span and both feather passes also read the pre_sort records.
 */
#pragma once
// Span passes that move, repeat or blend whole pixels along a span.

#include <cstdint>
#include <vector>

#include "engine/info.h"

namespace velmora::utils {

// Of these passes, only this one returns a value and takes a limit.
std::int32_t stretch_span(Info& info, std::int32_t start, std::int32_t length,
                          const std::vector<PixelRecord>& pre_sort, std::int32_t limit);
void mirror_span(Info& info, std::int32_t start, std::int32_t length);
void cycle_span(Info& info, std::int32_t start, std::int32_t length);
void feather_span_start(Info& info, std::int32_t start, std::int32_t length,
                        const std::vector<PixelRecord>& pre_sort);
void feather_span_end(Info& info, std::int32_t start, std::int32_t length,
                      const std::vector<PixelRecord>& pre_sort);

}  // namespace velmora::utils
