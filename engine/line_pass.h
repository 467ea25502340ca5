#pragma once
// The line pass: spans found along one working line, reshaped, sorted or painted, and
// handed to the span passes.

#include <cstdint>

#include "engine/info.h"

namespace velmora::utils {

bool sort_line(Info& info, std::uint32_t line);

// Runs sort_line over every line in increasing order on the calling thread: the
// reference result that any parallel pass must reproduce bit for bit.
void sort_lines_in_order(Info& info);

}  // namespace velmora::utils
