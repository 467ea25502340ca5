#pragma once
// Span passes that change colours in place: box blur and the saturation/contrast boost.

#include <cstdint>

#include "engine/info.h"

namespace velmora::utils {

void blur_span(Info& info, std::int32_t start, std::int32_t length);
void pop_span(Info& info, std::int32_t start, std::int32_t length);

}  // namespace velmora::utils
