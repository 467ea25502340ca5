#pragma once
// The render's parallel loop over the lines of the working grid, handed to the engine's
// line pass (velmora::utils::run_line_pass), which decides the order the lines need.

#include <cstdint>
#include <functional>

// Calls body(i) exactly once for every i in [0, count), on the calling thread and on
// worker threads, and returns when every call has returned. One implementation per
// platform: the Concurrency runtime under MSVC, Grand Central Dispatch on Apple, and a
// portable pool of std::threads elsewhere. The body must not throw.
void parallel_for_lines(std::int32_t count, const std::function<void(std::int32_t)>& body);
