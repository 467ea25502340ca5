#include "addon/line_loop.h"

#if defined(_MSC_VER)
#include <ppl.h>
#elif defined(__APPLE__)
#include <dispatch/dispatch.h>
#else
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "engine/threads.h"
#endif

#if defined(_MSC_VER)

void parallel_for_lines(std::int32_t count, const std::function<void(std::int32_t)>& body) {
    if (count <= 0) return;
    concurrency::parallel_for(
        0, static_cast<int>(count), 1, [&body](int i) { body(static_cast<std::int32_t>(i)); },
        concurrency::auto_partitioner());
}

#elif defined(__APPLE__)

void parallel_for_lines(std::int32_t count, const std::function<void(std::int32_t)>& body) {
    if (count <= 0) return;
    const auto* fn = &body;
    dispatch_apply(static_cast<size_t>(count),
                   dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^(size_t i) {
                     (*fn)(static_cast<std::int32_t>(i));
                   });
}

#else

void parallel_for_lines(std::int32_t count, const std::function<void(std::int32_t)>& body) {
    if (count <= 0) return;
    const unsigned threads =
        std::min<unsigned>(velmora::utils::worker_count(), static_cast<unsigned>(count));
    if (threads <= 1) {
        for (std::int32_t i = 0; i < count; ++i) body(i);
        return;
    }
    // Lines differ a lot in cost (span work varies), so threads take small chunks from
    // a shared counter instead of fixed blocks. The counter is 64-bit: every thread's
    // last fetch passes count, which may lie near the int32 limit.
    const std::int64_t chunk = std::max<std::int64_t>(1, count / (threads * 16));
    std::atomic<std::int64_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    velmora::utils::run_with_workers(threads, [&] {
        for (;;) {
            const std::int64_t first = next.fetch_add(chunk, std::memory_order_relaxed);
            if (first >= count) return;
            const std::int64_t last = std::min<std::int64_t>(count, first + chunk);
            try {
                for (std::int64_t i = first; i < last; ++i) body(static_cast<std::int32_t>(i));
            } catch (...) {
                // Not expected (sort_line catches its own); kept so a worker never
                // terminates the process. The remaining lines are not handed out.
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                next.store(count, std::memory_order_relaxed);
                return;
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
}

#endif
