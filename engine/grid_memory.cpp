#include "engine/grid_memory.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>

#include "engine/threads.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmora::utils {

namespace {

// Below this a grid spans too few large pages to matter.
constexpr std::size_t kLargePageMinimum = std::size_t{8} << 20;

}  // namespace

// Hints only: where the system has no large pages, or refuses, the first touch of each
// page maps it as before.
void prepare_for_writing([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__)
    if (bytes < kLargePageMinimum) return;
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto first = reinterpret_cast<std::uintptr_t>(memory) & ~(kPage - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(memory) + bytes;
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
    // Mapped on every worker at once: the kernel clears each page as it maps it (and a
    // virtual machine's host may first have to back it), work that spreads over threads,
    // where the first write of a single thread would meet every fault in turn.
    const unsigned workers = worker_count();
    const std::uintptr_t share = ((end - first) / workers + kLargePage - 1) & ~(kLargePage - 1);
    auto populate = [](std::uintptr_t from, std::uintptr_t to) {
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    };
    std::vector<std::thread> threads;
    std::uintptr_t from = first;
    try {
        for (unsigned w = 1; w < workers && from + share < end; ++w, from += share) {
            threads.emplace_back(populate, from, from + share);
        }
    } catch (const std::system_error&) {
        // Fewer threads: this one maps the rest.
    }
    populate(from, end);
    for (std::thread& t : threads) t.join();
#endif
#endif
}

void resize_grid(std::vector<PixelRecord>& grid, std::size_t count) {
    if (count > grid.capacity()) {
        std::vector<PixelRecord> larger;
        larger.reserve(count);
        prepare_for_writing(larger.data(), count * sizeof(PixelRecord));
        larger.assign(grid.begin(), grid.end());
        grid.swap(larger);
    }
    grid.resize(count);
}

void reuse_grid(std::vector<PixelRecord>& grid, std::size_t count) {
    if (count > grid.capacity()) {
        std::vector<PixelRecord>().swap(grid);
    }
    resize_grid(grid, count);
}

void release_idle([[maybe_unused]] std::vector<PixelRecord>& grid) {
#if defined(__linux__) && defined(MADV_FREE)
    const std::size_t bytes = grid.capacity() * sizeof(PixelRecord);
    if (bytes < kLargePageMinimum) return;
    // Whole pages inside the storage only: the bytes around it are the allocator's.
    constexpr std::uintptr_t kPage = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(grid.data());
    const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kPage - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_FREE);
#endif
}

}  // namespace velmora::utils
