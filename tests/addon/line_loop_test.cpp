// The portable parallel loop over lines, and the line pass run on it against the serial one.
#include "addon/line_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/info.h"
#include "engine/line_order.h"
#include "engine/line_pass.h"
#include "engine/threads.h"
#include "tests/engine/line_pass_cases.h"
#include "tests/support/workers.h"

using line_pass_cases::prepared;
using line_pass_cases::same_records;
using velmora::testing::PinnedWorkers;
using velmora::utils::Params;

namespace {

const unsigned kWorkerCounts[] = {1, 2, 3, 8};

}  // namespace

// Each count of lines runs under every pinned worker count in kWorkerCounts, from a single worker
// up to eight.
TEST(ParallelForLines, RunsEveryIndexExactlyOnce) {
    for (unsigned workers : kWorkerCounts) {
        PinnedWorkers pin(workers);
        // 0 checks the empty loop, 1, 2 and 7 give fewer lines than eight workers, and 4099
        // divides evenly by none of 2, 3 or 8, so uneven shares are covered.
        for (std::int32_t count : {0, 1, 2, 7, 1000, 4099}) {
            // std::atomic cannot be moved, so the vector is sized once at construction; every
            // worker increments its own line's counter concurrently.
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            parallel_for_lines(count, [&](std::int32_t i) { runs[i].fetch_add(1); });
            int wrong = 0;
            // A line that ran zero times or more than once both count as wrong.
            for (const auto& r : runs) wrong += r.load() == 1 ? 0 : 1;
            EXPECT_EQ(wrong, 0) << count << " lines, " << workers << " workers";
        }
    }
}

// A worker that cannot start, whatever the platform throws for it, leaves its lines to the
// threads that did start and to the calling thread: every line still runs exactly once,
// and the loop returns with no thread left running.
TEST(ParallelForLines, AWorkerThatCannotStartLeavesItsLinesToTheOthers) {
    // The destructor runs on every way out of the test body, an early ASSERT return included, so
    // later tests start with no start hook installed.
    struct Restore {
        ~Restore() { velmora::utils::set_thread_start_hook(nullptr); }
    } restore;
    PinnedWorkers pin(4);
    struct Case {
        const char* name;
        velmora::utils::ThreadStartHook hook;
    };
    // The hooks capture nothing, so the counter they bump is a static local rather than a captured
    // variable.
    static std::atomic<int> attempts{0};
    const Case cases[] = {
        {"no worker starts: system_error",
         [](unsigned) {
             ++attempts;
             throw std::system_error(
                 std::make_error_code(std::errc::resource_unavailable_try_again));
         }},
        {"the second worker cannot allocate its state",
         [](unsigned worker) {
             ++attempts;
             if (worker == 2) throw std::bad_alloc();
         }},
        {"the third worker: system_error",
         [](unsigned worker) {
             ++attempts;
             if (worker == 3) {
                 throw std::system_error(
                     std::make_error_code(std::errc::resource_unavailable_try_again));
             }
         }},
    };
    for (const Case& c : cases) {
        attempts = 0;
        velmora::utils::set_thread_start_hook(c.hook);
        // 3 lines are fewer than the four pinned workers; 1000 gives every worker lines to share.
        for (std::int32_t count : {3, 1000}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            parallel_for_lines(count, [&](std::int32_t i) { runs[i].fetch_add(1); });
            int wrong = 0;
            for (const auto& r : runs) wrong += r.load() == 1 ? 0 : 1;
            EXPECT_EQ(wrong, 0) << c.name << ", " << count << " lines";
        }
        // A hook that was never consulted would let the case pass without any worker failing to
        // start.
        EXPECT_GT(attempts.load(), 0) << c.name;
    }
}

TEST(ParallelForLines, ReturnsOnlyAfterTheLastCall) {
    PinnedWorkers pin(4);
    std::atomic<int> finished{0};
    // Each body does some work, so a loop that returned before its workers finished would leave
    // finished below 64.
    parallel_for_lines(64, [&](std::int32_t) {
        std::vector<int> work(1000, 1);
        // volatile keeps the summing loop from being optimised away.
        volatile int sum = 0;
        for (int v : work) sum = sum + v;
        finished.fetch_add(1);
    });
    EXPECT_EQ(finished.load(), 64);
}

TEST(ParallelForLines, ABodyExceptionReachesTheCaller) {
    PinnedWorkers pin(3);
    EXPECT_THROW(parallel_for_lines(100,
                                    [](std::int32_t i) {
                                        if (i == 57) throw std::runtime_error("line 57");
                                    }),
                 std::runtime_error);
}

TEST(LinePass, ParallelLoopEqualsSerial) {
    for (const auto& c : line_pass_cases::cases()) {
        Params params;
        c.set(params);
        // The serial reference sorts its lines with sort_lines_in_order; each parallel run starts
        // from its own freshly prepared state because the pass rewrites working_buffer in place.
        const auto serial = prepared(c.width, c.height, params, 3);
        ASSERT_NE(serial, nullptr) << c.name;
        velmora::utils::sort_lines_in_order(*serial);
        for (unsigned workers : kWorkerCounts) {
            PinnedWorkers pin(workers);
            const auto parallel = prepared(c.width, c.height, params, 3);
            ASSERT_NE(parallel, nullptr);
            velmora::utils::run_line_pass(*parallel, parallel_for_lines);
            EXPECT_TRUE(same_records(parallel->working_buffer, serial->working_buffer))
                << c.name << " with " << workers << " workers";
            EXPECT_TRUE(parallel->line_heads.empty()) << "heads are dropped after the pass";
        }
    }
}
