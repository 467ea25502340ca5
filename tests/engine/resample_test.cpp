/*
 * Tests the resample stage: prepare turns an image into a grid of lines in working_buffer, and
 * takeout_pixels writes that grid back into the image. setup_transform fixes the geometry of one
 * pass, and resample_row fills one grid line from it. Most checks compare whole PixelRecords with
 * memcmp, so every field of a sampled record must equal the image pixel it came from. The row
 * tests cover the threaded layer: for_each_row_threaded splits rows into blocks and run_rows runs
 * one block. The Pool fixture resets the process-wide worker count and start hook, which later
 * tests would otherwise inherit.
 */
#include "engine/resample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/info.h"
#include "engine/prepare.h"
#include "engine/threads.h"
#include "tests/support/bits.h"
#include "tests/support/records.h"

namespace {

using velmora::utils::Info;
using velmora::utils::kGreen;
using velmora::utils::kRed;
using velmora::utils::Grid;
using velmora::utils::PixelRecord;
using velmora::utils::TransformPass;
using velmora::utils::RowFunction;

using velmora::testing::Argb;
using velmora::testing::bits;

// Every pixel distinct: red and green carry its column and row.
void fill_image(Info& info, int width, int height) {
    // Red and green hold exact small integers, so a test can read back which image pixel a grid
    // record was sampled from. The other two channels also vary, which makes memcmp on a whole
    // record stricter.
    velmora::testing::fill_image(info, width, height, [](int x, int y) -> Argb {
        return {1.0f - y * 0.01f, static_cast<float>(x), static_cast<float>(y), 0.25f + x * 0.001f};
    });
}

// Row-major lookup; the index is built in size_t so y * width cannot overflow int. There is no
// bounds check, so width must be the grid's real row length.
const PixelRecord& at(const Grid& grid, int width, int x, int y) {
    return grid[static_cast<std::size_t>(y) * width + x];
}

// Pins the worker count and the start hook for one test and restores both after it.
class Pool : public ::testing::Test {
protected:
    // Both settings are global, so this runs after every test, including a failed one, so that a
    // pinned count or a throwing hook does not leak into the next test.
    void TearDown() override {
        velmora::utils::set_worker_count(0);
        velmora::utils::set_thread_start_hook(nullptr);
    }
};

using SetupTransform = Pool;
using Resample = Pool;
using RowWorkers = Pool;

TEST_F(SetupTransform, ForwardAndInverseGeometry) {
    Info info;
    info.params.resolution = 0.5f;
    info.params.rotation = 30.0f;
    info.width = 5;
    info.height = 4;
    // apply_settings must succeed before setup_transform. The line sizes set by hand below are the
    // ones prepare gives a 5 × 4 image at this resolution (see ScaledGridIndexListsBothWays).
    ASSERT_TRUE(velmora::utils::apply_settings(info));
    info.line_length = 11;
    info.line_count = 9;

    // Forward maps image to grid: the source is the 5 × 4 image and the destination is the 11 × 9
    // grid, and the angle is converted to radians. Centers are the integer halves of the sizes: 5
    // / 2 = 2, 4 / 2 = 2, 11 / 2 = 5, 9 / 2 = 4.
    info.transform_pass = TransformPass::forward;
    EXPECT_TRUE(velmora::utils::setup_transform(info));
    EXPECT_EQ(bits(info.transform_scale), bits(2.3125f));
    EXPECT_EQ(bits(info.transform_angle), bits(30.0f * 0.017453292f));
    EXPECT_EQ(info.src_width, 5);
    EXPECT_EQ(info.src_height, 4);
    EXPECT_EQ(info.dst_width, 11);
    EXPECT_EQ(info.dst_height, 9);
    EXPECT_EQ(info.src_center_x, 2);
    EXPECT_EQ(info.src_center_y, 2);
    EXPECT_EQ(info.dst_center_x, 5);
    EXPECT_EQ(info.dst_center_y, 4);

    // Inverse swaps source and destination sizes and centers, takes the reciprocal of the scale
    // and negates the angle, so the same sampler can run the way back.
    info.transform_pass = TransformPass::inverse;
    EXPECT_TRUE(velmora::utils::setup_transform(info));
    // 1 / 2.3125 = 0.43243244 in single precision.
    EXPECT_EQ(bits(info.transform_scale), bits(0.43243244f));
    EXPECT_EQ(bits(info.transform_angle), bits(30.0f * -0.017453292f));
    EXPECT_EQ(info.src_width, 11);
    EXPECT_EQ(info.src_height, 9);
    EXPECT_EQ(info.dst_width, 5);
    EXPECT_EQ(info.dst_height, 4);
    EXPECT_EQ(info.src_center_x, 5);
    EXPECT_EQ(info.src_center_y, 4);
    EXPECT_EQ(info.dst_center_x, 2);
    EXPECT_EQ(info.dst_center_y, 2);
}

TEST_F(Resample, ScaledGridIndexListsBothWays) {
    // Sixteen workers is more than the nine grid lines, yet every worker count must give the same
    // grid.
    for (unsigned workers : {1u, 4u, 16u}) {
        velmora::utils::set_worker_count(workers);
        Info info;
        info.params.resolution = 0.5f;
        fill_image(info, 5, 4);
        ASSERT_TRUE(velmora::utils::prepare(info, 5, 4));
        ASSERT_EQ(info.line_length, 11);
        ASSERT_EQ(info.line_count, 9);

        // Forward, t = 0.43243244.
        const int source_column[11] = {0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4};
        const int source_row[9] = {0, 0, 1, 1, 1, 2, 2, 3, 3};
        for (int r = 0; r < 9; ++r) {
            for (int c = 0; c < 11; ++c) {
                const PixelRecord& got = at(info.working_buffer, 11, c, r);
                EXPECT_EQ(std::memcmp(&got, &at(info.image, 5, source_column[c], source_row[r]),
                                      sizeof(PixelRecord)),
                          0)
                    << "grid " << c << "," << r << " with " << workers << " workers";
            }
        }

        // Inverse, t = 1 / (1 / 2.3125) = 2.3125: mark each grid record with its own place.
        for (int r = 0; r < 9; ++r) {
            for (int c = 0; c < 11; ++c) {
                PixelRecord& rec = info.working_buffer[static_cast<std::size_t>(r) * 11 + c];
                rec.color[kRed] = static_cast<float>(c);
                rec.color[kGreen] = static_cast<float>(r);
            }
        }
        ASSERT_TRUE(velmora::utils::takeout_pixels(info));
        // Expected grid column for each image column and grid line for each image row after the
        // inverse pass.
        const int grid_column[5] = {1, 3, 5, 8, 10};
        const int grid_row[4] = {1, 3, 5, 8};
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(at(info.image, 5, x, y).color[kRed], grid_column[x]) << x << "," << y;
                EXPECT_EQ(at(info.image, 5, x, y).color[kGreen], grid_row[y]) << x << "," << y;
            }
        }
    }
}

TEST_F(Resample, QuarterTurnReadsColumnsAndRestoresTheImageExactly) {
    for (unsigned workers : {1u, 3u}) {
        velmora::utils::set_worker_count(workers);
        Info info;
        info.params.rotation = 90.0f;
        fill_image(info, 4, 2);
        const Grid input = info.image;
        ASSERT_TRUE(velmora::utils::prepare(info, 4, 2));
        // A quarter turn swaps the sizes: four image columns become four lines of two records
        // each.
        ASSERT_EQ(info.line_length, 2);
        ASSERT_EQ(info.line_count, 4);
        // Line r is image column 3 - r, read top to bottom.
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 2; ++c) {
                EXPECT_EQ(std::memcmp(&at(info.working_buffer, 2, c, r), &at(input, 4, 3 - r, c),
                                      sizeof(PixelRecord)),
                          0)
                    << "line " << r << " column " << c;
            }
        }
        // Zeroing the image means takeout_pixels must rewrite all eight pixels. Exact equality
        // then shows that the turn out and back lands on the same pixels despite inexact sin and
        // cos.
        info.image.assign(8, PixelRecord{});
        ASSERT_TRUE(velmora::utils::takeout_pixels(info));
        EXPECT_EQ(std::memcmp(info.image.data(), input.data(), 8 * sizeof(PixelRecord)), 0);
    }
}

TEST_F(Resample, TurnedGridCornersRepeatEdgePixels) {
    Info info;
    info.params.rotation = 30.0f;
    fill_image(info, 200, 100);
    ASSERT_TRUE(velmora::utils::prepare(info, 200, 100));
    const int w = info.line_length;
    const int h = info.line_count;
    // A turned image needs a grid larger than itself, so the grid corners fall outside the image.
    // They must still hold a sample, and it must come from an edge row or column.
    for (const auto& [c, r] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
        const PixelRecord& rec = at(info.working_buffer, w, c, r);
        const float x = rec.color[kRed];
        const float y = rec.color[kGreen];
        EXPECT_TRUE(x == 0.0f || x == 199.0f || y == 0.0f || y == 99.0f)
            << "corner " << c << "," << r << " reads " << x << "," << y;
    }
}

TEST_F(Resample, AffectBackgroundDecidesWhichImagePixelsTheWayBackWrites) {
    for (bool affect_background : {false, true}) {
        Info info;
        info.params.rotation = 30.0f;
        info.params.resolution = 0.8f;
        info.params.affect_background = affect_background;
        fill_image(info, 40, 30);
        ASSERT_TRUE(velmora::utils::prepare(info, 40, 30));

        // Even lines stand for processed spans: touched and recoloured.
        for (int r = 0; r < info.line_count; r += 2) {
            for (int c = 0; c < info.line_length; ++c) {
                PixelRecord& rec =
                    info.working_buffer[static_cast<std::size_t>(r) * info.line_length + c];
                rec.touched = 1.0f;
                rec.color[kRed] += 1000.0f;
            }
        }
        // Mark every image pixel so that one the way back leaves alone can be told apart.
        for (PixelRecord& rec : info.image) rec.key = -1.0f;
        const Grid before = info.image;

        ASSERT_TRUE(velmora::utils::takeout_pixels(info));
        int kept = 0;
        int replaced = 0;
        // Each pixel is either left exactly as before or written from the grid. A written pixel
        // from a touched record still carries the +1000 red.
        for (std::size_t i = 0; i < info.image.size(); ++i) {
            const PixelRecord& rec = info.image[i];
            if (rec.key == -1.0f) {
                ++kept;
                EXPECT_EQ(std::memcmp(&rec, &before[i], sizeof(PixelRecord)), 0) << i;
            } else {
                EXPECT_EQ(rec.key, 0.0f);
                if (rec.touched == 1.0f) {
                    ++replaced;
                    EXPECT_GE(rec.color[kRed], 1000.0f);
                }
            }
        }
        // With affect_background, every image pixel is written. Without it, kept + replaced
        // covering all 40 × 30 = 1200 pixels shows that only touched records are written back.
        if (affect_background) {
            EXPECT_EQ(kept, 0);
        } else {
            EXPECT_GT(kept, 0);
            EXPECT_GT(replaced, 0);
            EXPECT_EQ(kept + replaced, 1200);
        }
    }
}

TEST_F(Resample, RowOutsideTheTargetOrMismatchedGridsWriteNothing) {
    Info info;
    info.params.resolution = 0.5f;
    fill_image(info, 5, 4);
    ASSERT_TRUE(velmora::utils::prepare(info, 5, 4));
    const Grid grid = info.working_buffer;
    info.transform_pass = TransformPass::forward;
    velmora::utils::setup_transform(info);
    // Any sample copied into the grid would now carry red 77, so an unchanged grid proves nothing
    // was written.
    for (PixelRecord& rec : info.image) rec.color[kRed] = 77.0f;

    // Each guarded case returns true: skipping a row that cannot be sampled is not an error. The
    // cases are a row equal to dst_height, a huge row, an image of 19 records when the source
    // needs 5 × 4 = 20, and a zero dst_width.
    EXPECT_TRUE(velmora::utils::resample_row(info, 9));  // dst_height is 9
    EXPECT_TRUE(velmora::utils::resample_row(info, 4000000000u));
    info.image.resize(19);  // shorter than the source the transform names
    EXPECT_TRUE(velmora::utils::resample_row(info, 0));
    info.dst_width = 0;
    EXPECT_TRUE(velmora::utils::resample_row(info, 0));
    EXPECT_EQ(std::memcmp(info.working_buffer.data(), grid.data(), grid.size() * sizeof grid[0]),
              0);
}

// Which thread ran each row, and how often.
struct RowLog {
    // Both vectors are sized once here because std::atomic can be neither copied nor moved, so the
    // runs vector cannot grow later. Each slot is written only by the thread running that row.
    explicit RowLog(unsigned rows) : thread(rows), runs(rows) {}
    std::vector<std::thread::id> thread;
    std::vector<std::atomic<int>> runs;
};

// How the rows are split over the workers is the row workers' own (threads_test); these
// check what the resample's layer over them adds: the caller's Info in every task, a
// task's failure caught in its block, and a failure to start kept in Info::error_text.
TEST_F(RowWorkers, EveryRowRunsOnceOnTheWorkersWithTheCallersInfo) {
    // Ten rows over four workers: 10 / 4 leaves two extra rows, which go to the first two blocks.
    velmora::utils::set_worker_count(4);  // blocks [0,3) [3,6) [6,8) [8,10)
    RowLog log(10);
    Info info;
    std::atomic<int> other_info{0};
    // The address comparison checks that every task receives the caller's Info itself and not a
    // copy.
    const RowFunction task = [&log, &info, &other_info](Info& target, unsigned row) {
        if (&target != &info) ++other_info;
        log.thread[row] = std::this_thread::get_id();
        ++log.runs[row];
    };
    EXPECT_TRUE(velmora::utils::for_each_row_threaded(task, info, 10));
    EXPECT_EQ(other_info.load(), 0);
    for (const auto& [first, last] : {std::pair{0u, 3u}, {3u, 6u}, {6u, 8u}, {8u, 10u}}) {
        for (unsigned row = first; row < last; ++row) {
            EXPECT_EQ(log.runs[row].load(), 1) << "row " << row;
            EXPECT_EQ(log.thread[row], log.thread[first]) << "row " << row;
        }
        // The first row of each block ran off the calling thread, and the earlier check puts the
        // whole block on that one thread.
        EXPECT_NE(log.thread[first], std::this_thread::get_id());
    }
    EXPECT_TRUE(info.error_text.empty());
}

TEST_F(RowWorkers, TaskThrowingInTheThirdRowOfItsBlockStopsOnlyThatBlock) {
    // Row 7 is the third row of block [5,10): rows 5 and 6 run, row 7 throws, and rows 8 and 9 are
    // skipped, while the other blocks run to the end.
    velmora::utils::set_worker_count(4);  // blocks [0,5) [5,10) [10,15) [15,20)
    RowLog log(20);
    const RowFunction task = [&log](Info&, unsigned row) {
        if (row == 7) throw std::runtime_error("row 7 failed");
        ++log.runs[row];
    };
    Info info;
    // The threaded call still returns true. The caught failure is reported only through
    // info.error_text.
    EXPECT_TRUE(velmora::utils::for_each_row_threaded(task, info, 20));
    EXPECT_EQ(info.error_text, "row 7 failed");
    for (unsigned row = 0; row < 20; ++row) {
        const int expected = (row >= 7 && row < 10) ? 0 : 1;
        EXPECT_EQ(log.runs[row].load(), expected) << "row " << row;
    }

    // run_rows itself reports the failure.
    Info direct;
    RowLog again(20);
    // run_rows takes a first and an end row. It returns false when a row throws and stores the
    // message. A range without row 7 succeeds, and first greater than end runs nothing.
    EXPECT_FALSE(velmora::utils::run_rows(task, direct, 5, 10));
    EXPECT_EQ(direct.error_text, "row 7 failed");
    EXPECT_TRUE(velmora::utils::run_rows(task, direct, 0, 7));
    EXPECT_TRUE(velmora::utils::run_rows(task, direct, 9, 3));  // an empty block
}

TEST_F(RowWorkers, ThreadThatCannotStartJoinsTheStartedOnesAndFails) {
    velmora::utils::set_worker_count(4);  // blocks of two rows
    // The hook has no captures, so it can use this counter only because the counter is static.
    // Resetting it keeps a repeated run of the test correct.
    static std::atomic<int> hook_calls{0};
    hook_calls = 0;
    velmora::utils::set_thread_start_hook([](unsigned block) {
        ++hook_calls;
        if (block == 2) throw std::runtime_error("Resource temporarily unavailable");
    });
    RowLog log(8);
    const RowFunction task = [&log](Info&, unsigned row) { ++log.runs[row]; };
    Info info;
    // Eight rows over four workers gives two rows per block. The hook runs once per block before
    // its thread starts, and throwing on block 2 makes three calls. The call then returns false
    // with the exception's message.
    EXPECT_FALSE(velmora::utils::for_each_row_threaded(task, info, 8));
    EXPECT_EQ(info.error_text, "Resource temporarily unavailable");
    EXPECT_EQ(hook_calls.load(), 3);
    // The two threads started before the failure ran their blocks to the end and were
    // joined before the call returned; the later blocks never ran.
    for (unsigned row = 0; row < 8; ++row) {
        EXPECT_EQ(log.runs[row].load(), row < 4 ? 1 : 0) << "row " << row;
    }
}

}  // namespace

TEST_F(Resample, TurnedAndScaledGridDividesTheTurnByTheScale) {
    // A 4 × 4 image turned by 90 degrees at scale 2 into an 8 × 8 grid: the source offset is
    // the turned target offset over the scale, so line r holds image column 3 - r / 2, each
    // image pixel twice along the line (row c / 2). Every source coordinate lands a quarter
    // away from a pixel boundary, so the last bits of sin and cos cannot move it.
    Info info;
    fill_image(info, 4, 4);
    info.width = 4;
    info.height = 4;
    // The effective settings are set directly and apply_settings and prepare are skipped, so
    // setup_transform reads these values and the grid is sized by hand.
    info.effective.rotation = 90.0f;
    info.effective.resolution = 2.0f;
    info.line_length = 8;
    info.line_count = 8;
    // 8 × 8 = 64 zeroed records, so each resample_row call writes into an existing line.
    info.working_buffer.assign(64, PixelRecord{});
    info.transform_pass = TransformPass::forward;
    velmora::utils::setup_transform(info);
    for (unsigned row = 0; row < 8; ++row) velmora::utils::resample_row(info, row);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const PixelRecord& got = at(info.working_buffer, 8, c, r);
            EXPECT_EQ(std::memcmp(&got, &at(info.image, 4, 3 - r / 2, c / 2), sizeof(PixelRecord)),
                      0)
                << "line " << r << " column " << c << " reads " << got.color[kRed] << ","
                << got.color[kGreen];
        }
    }
}
