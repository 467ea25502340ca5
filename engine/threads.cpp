/*
 * Runs the engine's parallel steps on std::thread workers. worker_count gives either the pinned
 * count or the hardware count. run_row_blocks cuts the rows into one contiguous block per worker,
 * while run_with_workers runs one shared work function on the caller and on extra threads. Both
 * call the start hook before each thread and hold a ThreadJoiner, so every started thread is
 * joined even when starting a later one throws.
 */
#include "engine/threads.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace velmora::utils {

namespace {
// Zero means unpinned, so worker_count falls back to the hardware count.
std::atomic<unsigned> pinned_count{0};
std::atomic<ThreadStartHook> start_hook{nullptr};

void before_thread_start(unsigned block) {
    if (const ThreadStartHook hook = start_hook.load()) hook(block);
}

// Joins every started thread on every way out of the pool, in block order.
class ThreadJoiner {
public:
    explicit ThreadJoiner(std::vector<std::thread>& threads) : threads_(threads) {}
    ThreadJoiner(const ThreadJoiner&) = delete;
    ThreadJoiner& operator=(const ThreadJoiner&) = delete;
    // Skips threads that are not joinable, so threads already joined by join_all are not joined a
    // second time when the destructor runs after it.
    ~ThreadJoiner() {
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    void join_all() {
        for (std::thread& t : threads_) t.join();
    }

private:
    std::vector<std::thread>& threads_;
};

}  // namespace

unsigned worker_count() {
    const unsigned pinned = pinned_count.load(std::memory_order_relaxed);
    if (pinned != 0) return pinned;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

void set_worker_count(unsigned count) { pinned_count.store(count, std::memory_order_relaxed); }

void set_thread_start_hook(ThreadStartHook hook) { start_hook.store(hook); }

bool run_row_blocks(unsigned rows, const RowBlock& block,
                    const std::function<void(const char* reason)>& on_failure) {
    std::vector<std::thread> threads;
    try {
        ThreadJoiner joiner(threads);
        const unsigned count = worker_count();
        threads.reserve(count);
        // Example: 10 rows on 4 workers give base 2 and extra 2, so the blocks are [0,3), [3,6),
        // [6,8) and [8,10). With 2 rows on 4 workers, the last two blocks are empty.
        const unsigned base = rows / count;
        const unsigned extra = rows % count;
        unsigned first = 0;
        for (unsigned b = 0; b < count; ++b) {
            const unsigned last = first + base + (b < extra ? 1u : 0u);
            // The hook runs before emplace_back, so a hook that throws leaves this block and every
            // later one unstarted.
            before_thread_start(b);
            threads.emplace_back(block, first, last);
            first = last;
        }
        joiner.join_all();
    } catch (const std::exception& e) {
        // The joiner has joined every started thread before this runs.
        if (on_failure) on_failure(e.what());
        return false;
    }
    return true;
}

void run_with_workers(unsigned threads, const std::function<void()>& work) {
    std::vector<std::thread> workers;
    ThreadJoiner joiner(workers);
    try {
        // The calling thread counts as one worker, so only threads - 1 are started; for 0 or 1,
        // none are.
        workers.reserve(threads > 1 ? threads - 1 : 0);
        for (unsigned w = 1; w < threads; ++w) {
            before_thread_start(w);
            workers.emplace_back([&work] { work(); });
        }
    } catch (const std::exception&) {
        // Fewer workers (std::system_error, or std::bad_alloc for the thread's state):
        // the ones started and this thread share all the work.
    }
    work();
    joiner.join_all();
}

}  // namespace velmora::utils
