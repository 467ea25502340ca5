#pragma once
// How many threads the engine's parallel steps use: one per hardware thread, unless a
// test or benchmark pins the count to compare results across thread counts.

namespace velmora::utils {

// Hardware threads as the platform reports them, 0 counted as 1, or the pinned count.
unsigned worker_count();
// 0 returns to the hardware count.
void set_worker_count(unsigned count);

// Called just before each worker thread of a row pass starts. A test installs a hook that
// throws to stand for a platform that cannot start a thread; nullptr removes it.
using ThreadStartHook = void (*)(unsigned block);
void set_thread_start_hook(ThreadStartHook hook);
void before_thread_start(unsigned block);

}  // namespace velmora::utils
