#include "engine/threads.h"

#include <atomic>
#include <thread>

namespace velmora::utils {

namespace {
std::atomic<unsigned> pinned_count{0};
std::atomic<ThreadStartHook> start_hook{nullptr};
}  // namespace

unsigned worker_count() {
    const unsigned pinned = pinned_count.load(std::memory_order_relaxed);
    if (pinned != 0) return pinned;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

void set_worker_count(unsigned count) { pinned_count.store(count, std::memory_order_relaxed); }

void set_thread_start_hook(ThreadStartHook hook) { start_hook.store(hook); }

void before_thread_start(unsigned block) {
    if (const ThreadStartHook hook = start_hook.load()) hook(block);
}

}  // namespace velmora::utils
