#pragma once
// How many threads the engine's parallel steps use: one per hardware thread, unless a
// test or benchmark pins the count to compare results across thread counts.

namespace velmora::utils {

// Hardware threads as the platform reports them, 0 counted as 1, or the pinned count.
unsigned worker_count();
// 0 returns to the hardware count.
void set_worker_count(unsigned count);

}  // namespace velmora::utils
