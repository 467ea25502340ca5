#pragma once
// The render's parallel loop over the lines of the working grid.

#include <cstdint>
#include <functional>

#include "engine/info.h"

// Calls body(i) exactly once for every i in [0, count), on the calling thread and on
// worker threads, and returns when every call has returned. One implementation per
// platform: the Concurrency runtime under MSVC, Grand Central Dispatch on Apple, and a
// portable pool of std::threads elsewhere. The body must not throw.
void parallel_for_lines(std::int32_t count, const std::function<void(std::int32_t)>& body);

// Copies the first record of every working line into Info::line_heads (left empty when
// the grid does not hold line_count × line_length records).
void take_line_heads(velmora::utils::Info& info);

// Runs sort_line over every working line in parallel with the result of running the
// lines one after another in increasing order, bit for bit:
//   - the first line of every block is finished before the other lines of its block,
//     which read its trigger colours, start;
//   - every line's first record is copied into Info::line_heads before the pass, so a
//     span that ends at its line's end takes its end colour from the next line as it
//     stood before the pass.
// Results of sort_line are not looked at; Info::line_heads is empty again afterwards.
void run_line_pass(velmora::utils::Info& info);
