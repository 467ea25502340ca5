// The render's internals, called in-process rather than through the built library:
// settings reading and conversion, size checks, the engine's error texts and the extent
// of the render lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "addon/host_api.h"
#include "addon/memory_limit.h"
#include "addon/render.h"
#include "engine/info.h"
#include "engine/threads.h"
#include "tests/support/bits.h"
#include "tests/support/params_fields.h"
#include "tests/support/sanitizers.h"
#include "tests/support/test_host.h"
#include "tests/support/workers.h"

using velmora::testing::fields_of;
using velmora::testing::TestHost;
using velmora::utils::Info;
using velmora::utils::Params;

namespace {

using velmora::testing::bits;

constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
const float kInf = std::numeric_limits<float>::infinity();

// Whether render_mutex is held by some thread, asked from a thread that holds nothing
// (try_lock on a mutex the caller holds would be undefined).
bool render_lock_held() {
    return std::async(std::launch::async,
                      [] {
                          if (!render_mutex.try_lock()) return true;
                          render_mutex.unlock();
                          return false;
                      })
        .get();
}

}  // namespace

struct InProcessRender : ::testing::Test {
    TestHost host;
    void SetUp() override { host_api = host.api(); }
};

TEST(ToFloat, RoundsToNearestAndSaturatesToInfinity) {
    const double flt_max = std::numeric_limits<float>::max();
    struct Case {
        double in;
        float out;
    };
    const std::vector<Case> cases = {
        {0.1, 0.1f},   // the float nearest 0.1
        {1e40, kInf},  // "rotation" 1e40 becomes +infinity
        {-1e40, -kInf},
        {flt_max, std::numeric_limits<float>::max()},
        {0x1.fffffefffffffp127, std::numeric_limits<float>::max()},  // just below halfway
        {0x1.ffffffp127, kInf},  // halfway: ties to even rounds up to 2^128
        {-0x1.ffffffp127, -kInf},
        {1e-50, 0.0f},
        {-0.0, -0.0f},
        {0x1.0000010000001p0, 0x1.000002p0f},  // just above a tie rounds up
        {0x1.000001p0, 1.0f},                  // a tie rounds to even
        {std::numeric_limits<double>::infinity(), kInf},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bits(to_float(c.in)), bits(c.out)) << c.in;
    }
    EXPECT_TRUE(std::isnan(to_float(std::numeric_limits<double>::quiet_NaN())));
}

TEST(RenderSizes, InputLengthAndPixelCount) {
    EXPECT_EQ(required_input_length(4, 4, 3, 16), 96u);
    EXPECT_EQ(required_input_length(2147483647, 2147483647, 4, 8),
              std::uint64_t{2147483647} * 2147483647 * 4);
    EXPECT_EQ(required_input_length(2147483647, 2147483647, 4, 32), std::nullopt)
        << "more than 2^64 bytes: no buffer can hold it";
    EXPECT_EQ(checked_pixel_count(46340, 46340), 46340 * 46340);
    EXPECT_EQ(checked_pixel_count(2147483647, 1), 2147483647);
    EXPECT_EQ(checked_pixel_count(46341, 46341), std::nullopt) << "2147488281 pixels";
    EXPECT_EQ(checked_pixel_count(65536, 32768), std::nullopt) << "2^31 would wrap to negative";
}

TEST(RenderErrors, EngineTextOrFallback) {
    struct Case {
        const char* stored;
        const char* fallback;
        const char* reported;
    };
    const std::vector<Case> cases = {
        {"", "prepare() failed", "prepare() failed"},
        {"", "takeout_pixels() failed", "takeout_pixels() failed"},
        {"std::bad_alloc", "prepare() failed", "std::bad_alloc"},
        {"thread start failed", "takeout_pixels() failed", "thread start failed"},
    };
    for (const auto& c : cases) {
        Info info;
        info.error_text = c.stored;
        EXPECT_EQ(engine_failure_text(info, c.fallback), c.reported);
    }
}

TEST_F(InProcessRender, SettingsConversions) {
    struct Case {
        const char* key;
        addon_value value;
        std::function<bool(const Params&)> check;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"trigger", host.string("3"), [](const Params& p) { return p.trigger == 7; },
         "a string keeps 7"},
        {"trigger", host.number(3.9), [](const Params& p) { return p.trigger == 3; }, "3"},
        {"invert", host.number(1), [](const Params& p) { return !p.invert; },
         "a number keeps false"},
        {"stretch", host.boolean(true), [](const Params& p) { return p.stretch; }, "true"},
        {"fill", host.boolean(false), [](const Params& p) { return !p.fill; }, "false"},
        {"fill", host.null(), [](const Params& p) { return p.fill; }, "null keeps true"},
        {"noise_octaves", host.number(2.9), [](const Params& p) { return p.noise_octaves == 2; },
         "2"},
        {"blur", host.number(-1.5), [](const Params& p) { return p.blur == -1; }, "-1"},
        {"noise_seed", host.number(1e10), [](const Params& p) { return p.noise_seed == kInt32Min; },
         "-2147483648"},
        {"random_seed", host.number(std::numeric_limits<double>::quiet_NaN()),
         [](const Params& p) { return p.random_seed == kInt32Min; }, "-2147483648"},
        {"rotation", host.number(1e40), [](const Params& p) { return p.rotation == kInf; },
         "+infinity"},
        {"threshold", host.number(0.1),
         [](const Params& p) { return bits(p.threshold) == bits(0.1f); }, "0.1f"},
        {"resolution", host.boolean(true), [](const Params& p) { return p.resolution == 1.0f; },
         "a boolean keeps 1"},
        {"affect_background", host.boolean(false),
         [](const Params& p) { return !p.affect_background; }, "false"},
    };
    for (const auto& c : cases) {
        const Params p = read_params(host.env(), host.object({{c.key, c.value}}));
        EXPECT_TRUE(c.check(p)) << c.key << " = " << host.describe(c.value) << ": " << c.expect;
    }
}

TEST_F(InProcessRender, UnreadableSettingsKeepTheirDefaults) {
    const Params defaults;
    auto same_as_defaults = [&](const Params& p) {
        return p.trigger == defaults.trigger && p.threshold_out == defaults.threshold_out &&
               p.fill == defaults.fill && p.noise_octaves == defaults.noise_octaves;
    };
    // Not an object, or an empty one: every default.
    for (addon_value params : {host.object(), host.number(4), host.string("x"), host.null()}) {
        EXPECT_TRUE(same_as_defaults(read_params(host.env(), params))) << host.describe(params);
    }
    // A step of the reader that fails leaves that one setting alone.
    addon_value params = host.object({{"trigger", host.number(2)}, {"fill", host.boolean(false)}});
    for (const char* slot : {"get_property", "type_of", "get_value_double"}) {
        host.fail_nth(slot, 1);  // the first key read: "trigger"
        const Params p = read_params(host.env(), params);
        host.clear_failures();
        EXPECT_EQ(p.trigger, 7) << slot;
        EXPECT_FALSE(p.fill) << slot << ": the other keys are still read";
    }
    double number = 42.0;
    EXPECT_FALSE(read_number_param(host.env(), params, "fill", &number));
    EXPECT_EQ(number, 42.0) << "output left alone";
    bool flag = true;
    EXPECT_FALSE(read_bool_param(host.env(), params, "trigger", &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(read_bool_param(host.env(), params, "fill", &flag));
    EXPECT_FALSE(flag);
}

TEST_F(InProcessRender, LockIsHeldOnlyAroundTheEngineWork) {
    int reads_unlocked = 0;
    int reads = 0;
    int result_steps_locked = 0;
    int result_steps = 0;
    bool building = false;
    host.on_call("get_property", [&](unsigned) {
        ++reads;
        reads_unlocked += render_lock_held() ? 0 : 1;
    });
    host.on_call("create_arraybuffer", [&](unsigned) { building = true; });
    host.on_call("create_int32", [&](unsigned) {
        ++result_steps;
        result_steps_locked += building && render_lock_held() ? 1 : 0;
    });
    std::vector<std::uint8_t> pixels(4 * 3 * 3, 100);
    const addon_value render = host.function("vl4_render", vl4_render);
    const auto r = host.call(render, {host.array_buffer(pixels), host.number(4), host.number(3),
                                      host.number(3), host.number(8), host.object()});
    EXPECT_EQ(host.keys(r.value).size(), 5u) << host.describe(r.value);
    EXPECT_EQ(reads, 32);
    EXPECT_EQ(reads_unlocked, 32);
    EXPECT_EQ(result_steps, 4);
    EXPECT_EQ(result_steps_locked, 4) << "the result is built under the lock";
    EXPECT_FALSE(render_lock_held()) << "and released afterwards";
    EXPECT_EQ(host.open_scope_count(), 0u);
}

TEST_F(InProcessRender, OwnExceptionsReleaseTheLockAndTheScope) {
    host.on_call("create_arraybuffer", [](unsigned) { throw std::bad_alloc(); });
    std::vector<std::uint8_t> pixels(2 * 2 * 4, 7);
    const addon_value render = host.function("vl4_render", vl4_render);
    const auto r = host.call(render, {host.array_buffer(pixels), host.number(2), host.number(2),
                                      host.number(4), host.number(8), host.object()});
    EXPECT_EQ(host.describe(r.value), "{success: false, error: \"Out of memory while rendering\"}");
    EXPECT_FALSE(r.thrown.has_value());
    EXPECT_FALSE(render_lock_held());
    EXPECT_EQ(host.open_scope_count(), 0u);
}

TEST_F(InProcessRender, EachKeyFillsItsOwnFieldWithItsOwnType) {
    // One key at a time, each with a value no default holds: exactly the named field
    // changes, an int32 field to the truncated number and a float field to the nearest float.
    enum Kind { kInt, kFloat, kBool };
    struct Case {
        const char* key;
        std::size_t field;  // index in fields_of
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"trigger", 1, kInt},          {"sortby", 2, kInt},
        {"affect", 0, kInt},           {"output", 3, kInt},
        {"stretch_priority", 4, kInt}, {"pop_where", 16, kInt},
        {"rotation", 5, kFloat},       {"threshold", 6, kFloat},
        {"threshold_out", 7, kFloat},  {"feather_start", 8, kFloat},
        {"feather_end", 9, kFloat},    {"resolution", 10, kFloat},
        {"growth", 11, kFloat},        {"offset", 12, kFloat},
        {"offset_random", 13, kFloat}, {"cycle", 14, kFloat},
        {"pop", 15, kFloat},           {"block_height", 17, kFloat},
        {"block_width", 18, kFloat},   {"stretch_factor", 19, kFloat},
        {"noise_scale", 20, kFloat},   {"noise", 21, kFloat},
        {"noise_octaves", 22, kInt},   {"noise_seed", 23, kInt},
        {"random_seed", 24, kInt},     {"blur", 25, kInt},
        {"invert", 26, kBool},         {"fill", 27, kBool},
        {"preserve_alpha", 28, kBool}, {"affect_background", 29, kBool},
        {"mirror", 30, kBool},         {"stretch", 31, kBool},
    };
    const std::vector<double> defaults = fields_of(Params{});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::vector<double> expected = defaults;
        addon_value value = nullptr;
        const double number = -(10.0 * static_cast<double>(i + 1) + 0.7);
        switch (c.kind) {
            case kInt:
                value = host.number(number);
                expected[c.field] = std::trunc(number);
                break;
            case kFloat:
                value = host.number(number);
                expected[c.field] = static_cast<double>(static_cast<float>(number));
                break;
            case kBool:
                value = host.boolean(defaults[c.field] == 0.0);
                expected[c.field] = defaults[c.field] == 0.0 ? 1.0 : 0.0;
                break;
        }
        const Params p = read_params(host.env(), host.object({{c.key, value}}));
        EXPECT_EQ(fields_of(p), expected) << c.key;
    }
}

// Which steps start threads: the line pass's loop (three workers beside the calling thread
// for each of its loops, with four workers pinned) and, for a turned grid, the two
// resample passes (four row workers each). The sample conversions start none.
TEST_F(InProcessRender, OnlyTheLinePassAndTheResamplePassesStartThreads) {
    struct Restore {
        ~Restore() {
            velmora::utils::set_worker_count(0);
            velmora::utils::set_thread_start_hook(nullptr);
        }
    } restore;
    velmora::utils::set_worker_count(4);
    static std::atomic<int> starts{0};
    velmora::utils::set_thread_start_hook([](unsigned) { ++starts; });
    std::vector<std::uint8_t> pixels(16 * 12 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 37 % 251);
    }
    const addon_value render = host.function("vl4_render", vl4_render);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, double>> settings;
        int starts;
    };
    const std::vector<Case> cases = {
        {"neither turned nor rescaled", {}, 3},
        {"blocks of lines: two loops", {{"block_height", 0.5}}, 6},
        {"turned", {{"rotation", 30.0}}, 4 + 3 + 4},
        {"rescaled", {{"resolution", 0.5}}, 4 + 3 + 4},
    };
    for (const Case& c : cases) {
        const addon_value params = host.object();
        for (const auto& [key, value] : c.settings) host.set(params, key, host.number(value));
        starts = 0;
        const auto r = host.call(render, {host.array_buffer(pixels), host.number(16),
                                          host.number(12), host.number(4), host.number(8), params});
        ASSERT_TRUE(host.property(r.value, "pixels")) << c.name << ": " << host.describe(r.value);
        EXPECT_EQ(starts.load(), c.starts) << c.name;
    }
}

// A row wider than 2^24 has no exact float width, yet an untransformed image's lines must
// be its rows: identical rows sort identically, and each as the same row does alone.
TEST_F(InProcessRender, RowsWiderThanAFloatHoldsStayLines) {
#if defined(VELMORA_SANITIZED)
    GTEST_SKIP() << "a grid of 50 million records is beyond what a sanitizer build should map";
#else
    // 3 GB of records in the grid and the host's buffers beside them: 3.8 GB at the peak,
    // and the add-on's own estimate, 6.5 GB with one worker, must fit for it to render.
    // The physical memory figure is the add-on's, which Windows answers too.
    constexpr std::uint64_t kNeeded = std::uint64_t{8} << 30;
    const std::uint64_t installed = velmora::addon::physical_memory_bytes();
    if (installed < kNeeded) {
        GTEST_SKIP() << "needs 8 GB of physical memory, the machine has " << (installed >> 20)
                     << " MB";
    }
    // Each busy worker adds a line's worth to the estimate; three lines would keep three.
    const velmora::testing::PinnedWorkers pin(1);
    constexpr int kWidth = 16777217;
    constexpr std::size_t kRowBytes = std::size_t{kWidth} * 4;
    // Hashed colours, opaque: about half the pixels fall inside the default threshold, so
    // spans of many lengths form and sort all along the row.
    std::vector<std::uint8_t> row(kRowBytes);
    for (std::size_t x = 0; x < kWidth; ++x) {
        const std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761u;
        row[x * 4 + 0] = static_cast<std::uint8_t>(h >> 24);
        row[x * 4 + 1] = static_cast<std::uint8_t>(h >> 16);
        row[x * 4 + 2] = static_cast<std::uint8_t>(h >> 8);
        row[x * 4 + 3] = 255;
    }
    const addon_value render = host.function("vl4_render", vl4_render);
    // The output samples of `height` copies of the row, in the host's own buffer.
    const auto render_rows = [&](int height) -> const std::uint8_t* {
        const addon_value input = host.array_buffer(kRowBytes * height);
        for (int y = 0; y < height; ++y) {
            std::memcpy(host.data_of(input) + kRowBytes * y, row.data(), kRowBytes);
        }
        const auto r = host.call(render, {input, host.number(kWidth), host.number(height),
                                          host.number(4), host.number(8), host.object()});
        const auto out = host.property(r.value, "pixels");
        if (!out) {
            ADD_FAILURE() << host.describe(r.value);
            return nullptr;
        }
        EXPECT_EQ(host.bytes_of(*out).size(), kRowBytes * height);
        return host.data_of(*out);
    };

    const std::uint8_t* alone = render_rows(1);
    ASSERT_NE(alone, nullptr);
    ASSERT_NE(std::memcmp(alone, row.data(), kRowBytes), 0)
        << "the row must change, or the comparison proves nothing";
    const std::uint8_t* three = render_rows(3);
    ASSERT_NE(three, nullptr);
    for (int y = 0; y < 3; ++y) {
        const std::uint8_t* begin = three + kRowBytes * y;
        const std::uint8_t* differs = std::mismatch(begin, begin + kRowBytes, alone).first;
        EXPECT_EQ(differs, begin + kRowBytes)
            << "row " << y << " differs from the row rendered alone from pixel "
            << (differs - begin) / 4;
    }
#endif
}
