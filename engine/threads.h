#pragma once
// How many threads the engine's parallel steps use, and the one place that starts worker
// threads: one per hardware thread, unless a test or benchmark pins the count to compare
// results across thread counts.

#include <functional>

namespace velmora::utils {

// Hardware threads as the platform reports them, 0 counted as 1, or the pinned count.
unsigned worker_count();
// 0 returns to the hardware count.
void set_worker_count(unsigned count);

// Called just before each worker thread starts (those of run_row_blocks with the block
// number, those of run_with_workers with the worker number, from 1). A test installs a
// hook that counts the starts, or throws to stand for a platform that cannot start a
// thread; nullptr removes it.
using ThreadStartHook = void (*)(unsigned block);
void set_thread_start_hook(ThreadStartHook hook);

// Rows [first, last) of one worker's block.
using RowBlock = std::function<void(unsigned first, unsigned last)>;

// Splits [0, rows) into worker_count() contiguous blocks in row order (the first
// rows % worker_count() blocks one row longer, blocks past the rows empty) and runs
// block(first, last) for each on a thread of its own, each thread with its own copy of
// block. Returns once every started thread has finished and been joined, on every way out.
// Returns false when a thread cannot start (or the pool cannot be set up); on_failure, when
// given, then receives the reason, after the started threads are joined. The blocks whose
// thread did not start are not run. block must not throw.
bool run_row_blocks(unsigned rows, const RowBlock& block,
                    const std::function<void(const char* reason)>& on_failure = {});

// Runs work() on the calling thread and on up to threads - 1 worker threads at once, and
// returns once every started worker has been joined, on every way out. A worker that
// cannot start, for any reason, is not retried and no later one is started: the threads
// that did start and the calling thread run work() alone, so work must take its share
// from shared state (a counter over the items), never from which thread runs it. work
// must not throw.
void run_with_workers(unsigned threads, const std::function<void()>& work);

}  // namespace velmora::utils
