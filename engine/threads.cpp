#include "engine/threads.h"

#include <atomic>
#include <thread>

namespace velmora::utils {

namespace {
std::atomic<unsigned> pinned_count{0};
}

unsigned worker_count() {
    const unsigned pinned = pinned_count.load(std::memory_order_relaxed);
    if (pinned != 0) return pinned;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

void set_worker_count(unsigned count) { pinned_count.store(count, std::memory_order_relaxed); }

}  // namespace velmora::utils
