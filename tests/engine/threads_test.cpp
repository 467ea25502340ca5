// The worker count and the row workers every pass over rows starts.
#include "engine/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Pins the worker count and the start hook for one test and restores both after it.
class RowBlocks : public ::testing::Test {
protected:
    void TearDown() override {
        velmora::utils::set_worker_count(0);
        velmora::utils::set_thread_start_hook(nullptr);
    }
};

// Which thread ran each row, and how often.
struct RowLog {
    explicit RowLog(unsigned rows) : thread(rows), runs(rows) {}
    std::vector<std::thread::id> thread;
    std::vector<std::atomic<int>> runs;

    velmora::utils::RowBlock block() {
        return [this](unsigned first, unsigned last) {
            for (unsigned row = first; row < last; ++row) {
                thread[row] = std::this_thread::get_id();
                ++runs[row];
            }
        };
    }
};

TEST_F(RowBlocks, BlocksFollowOneAnotherAndTheFirstOnesAreLonger) {
    struct Case {
        unsigned rows;
        unsigned workers;
        std::vector<std::pair<unsigned, unsigned>> blocks;  // non-empty blocks, in order
    };
    const std::vector<Case> cases = {
        {10, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
        {2, 4, {{0, 1}, {1, 2}}},  // and two empty blocks
        {7, 1, {{0, 7}}},
        {0, 3, {}},
    };
    static std::vector<unsigned> starts;
    static std::mutex starts_mutex;
    velmora::utils::set_thread_start_hook([](unsigned block) {
        std::lock_guard<std::mutex> lock(starts_mutex);
        starts.push_back(block);
    });
    for (const Case& c : cases) {
        velmora::utils::set_worker_count(c.workers);
        starts.clear();
        RowLog log(c.rows);
        std::vector<std::pair<unsigned, unsigned>> calls;
        std::mutex calls_mutex;
        const velmora::utils::RowBlock log_rows = log.block();
        EXPECT_TRUE(velmora::utils::run_row_blocks(c.rows, [&](unsigned first, unsigned last) {
            {
                std::lock_guard<std::mutex> lock(calls_mutex);
                calls.emplace_back(first, last);
            }
            log_rows(first, last);
        }));

        // A thread for every block, empty ones included, started in block order.
        std::vector<unsigned> expected_starts(c.workers);
        for (unsigned i = 0; i < c.workers; ++i) expected_starts[i] = i;
        EXPECT_EQ(starts, expected_starts) << c.rows << " rows";
        EXPECT_EQ(calls.size(), c.workers) << c.rows << " rows";

        std::vector<std::thread::id> block_threads;
        for (const auto& [first, last] : c.blocks) {
            for (unsigned row = first; row < last; ++row) {
                EXPECT_EQ(log.runs[row].load(), 1) << "row " << row;
                EXPECT_EQ(log.thread[row], log.thread[first]) << "row " << row;
            }
            block_threads.push_back(log.thread[first]);
        }
        for (std::size_t i = 0; i < block_threads.size(); ++i) {
            EXPECT_NE(block_threads[i], std::this_thread::get_id());
            for (std::size_t j = i + 1; j < block_threads.size(); ++j) {
                EXPECT_NE(block_threads[i], block_threads[j]) << "blocks " << i << ", " << j;
            }
        }
    }
}

TEST_F(RowBlocks, ThreadThatCannotStartJoinsTheStartedOnesAndFails) {
    velmora::utils::set_worker_count(4);  // blocks of two rows
    static std::atomic<int> hook_calls{0};
    hook_calls = 0;
    velmora::utils::set_thread_start_hook([](unsigned block) {
        ++hook_calls;
        if (block == 2) throw std::runtime_error("Resource temporarily unavailable");
    });
    RowLog log(8);
    std::string reason;
    EXPECT_FALSE(velmora::utils::run_row_blocks(8, log.block(),
                                                [&reason](const char* why) { reason = why; }));
    EXPECT_EQ(reason, "Resource temporarily unavailable");
    EXPECT_EQ(hook_calls.load(), 3);
    // The two threads started before the failure ran their blocks to the end and were
    // joined before the call returned; the later blocks never ran.
    for (unsigned row = 0; row < 8; ++row) {
        EXPECT_EQ(log.runs[row].load(), row < 4 ? 1 : 0) << "row " << row;
    }

    // Without a receiver for the reason the failure still shows in the result.
    hook_calls = 0;
    RowLog quiet(8);
    EXPECT_FALSE(velmora::utils::run_row_blocks(8, quiet.block()));
    EXPECT_EQ(hook_calls.load(), 3);
}

}  // namespace
