#pragma once
// The order in which the line pass may run its lines in parallel and still give the
// result of running them one after another in increasing order, bit for bit.

#include <cstdint>
#include <functional>

#include "engine/info.h"

namespace velmora::utils {

// A platform's parallel loop: calls body(i) exactly once for every i in [0, count), in any
// order and on any threads, and returns when every call has returned.
using ParallelFor =
    std::function<void(std::int32_t count, const std::function<void(std::int32_t)>& body)>;

// Copies the first record of every working line into Info::line_heads (left empty when
// the grid does not hold line_count × line_length records).
void take_line_heads(Info& info);

// Runs sort_line over every working line through parallel_for with the result of running
// the lines one after another in increasing order, bit for bit, whatever order the loop
// takes:
//   - every line's first record is copied into Info::line_heads before the pass, so a
//     span that ends at its line's end takes its end colour from the next line as it
//     stood before the pass;
//   - the first line of every block is finished before the other lines of its block,
//     which read its trigger colours, start (two loops, one after the other).
// Returns true when every line succeeded. A line that failed has left its text (or none)
// in Info::error_text, and the other lines still ran; when the heads cannot be taken, no
// line runs and the text is the exception's. Info::line_heads is
// empty again afterwards.
bool run_line_pass(Info& info, const ParallelFor& parallel_for);

}  // namespace velmora::utils
