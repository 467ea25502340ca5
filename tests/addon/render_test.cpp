// vl4_render through the built library: argument checks, conversions, the result object,
// error texts, and renders on two threads.
#include "addon/render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/addon/addon_fixture.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/sanitizers.h"
#include "tests/support/test_host.h"

#if defined(__linux__)
#include <unistd.h>

#include <fstream>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

using velmora::testing::image_bytes;
using velmora::testing::Kind;
using velmora::testing::patterned_bytes;

namespace {

using Settings = std::vector<std::pair<std::string, addon_value>>;

// The exact text for a wrong argument count; also expected when the host cannot hand over the
// arguments at all.
constexpr char kExpected6[] =
    "Expected 6 arguments: pixelBuffer, width, height, channels, bitDepth, params";

}  // namespace

// Tests of vl4_render on the loaded library; host, call, function, render_args and error_of come
// from LoadedAddonTest.
struct RenderTest : LoadedAddonTest {
    // Settings under which no span holds two records: the engine leaves every pixel.
    Settings untouched() {
        return {{"threshold", host.number(2)}, {"threshold_out", host.number(3)}};
    }

    velmora::testing::CallResult render(const std::vector<addon_value>& args) {
        // The log size is read before the call, so the thread check below covers this render's
        // host calls only.
        const std::size_t logged = host.calls().size();
        auto r = call("vl4_render", args);
        EXPECT_FALSE(r.thrown.has_value()) << "renders report failures as results";
        EXPECT_EQ(host.open_scope_count(), 0u) << "the scope is closed on every way out";
        // Every host call of the render comes from the thread that called it.
        const auto calls = host.calls();
        for (std::size_t i = logged; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].thread, std::this_thread::get_id()) << calls[i].slot;
        }
        return r;
    }

    // The output bytes of a successful render, after checking the result object.
    std::vector<std::uint8_t> pixels_of(addon_value result, int width, int height, int bit_depth) {
        // The keys must come in this order and no other; a missing or extra key fails here.
        EXPECT_EQ(host.keys(result),
                  (std::vector<std::string>{"pixels", "width", "height", "channels", "bitDepth"}))
            << host.describe(result);
        // Leaves early so the lookups below never dereference an absent property.
        if (host.keys(result).size() != 5) return {};
        EXPECT_EQ(host.number_of(*host.property(result, "width")), width);
        EXPECT_EQ(host.number_of(*host.property(result, "height")), height);
        // Output is always 4 channels, even for 3-channel input.
        EXPECT_EQ(host.number_of(*host.property(result, "channels")), 4);
        EXPECT_EQ(host.number_of(*host.property(result, "bitDepth")), bit_depth);
        auto bytes = host.bytes_of(*host.property(result, "pixels"));
        // For example 5 × 4 pixels at 32 bits: 5 × 4 × 4 × 4 = 320 bytes.
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(width) * height * 4 * (bit_depth / 8));
        return bytes;
    }
};

// Each malformed argument list must give its exact error before any setting is read or any output
// buffer made; cases with two faults show the order: "all six null" gives the buffer error, so the
// buffer type is checked first, and width -3 with bitDepth 12 gives the dimension error, so
// dimensions come before depth.
TEST_F(RenderTest, ArgumentErrorsInTheirOrder) {
    // 4 × 4 × 3 × 2 = 96 bytes, exactly enough.
    const auto good = image_bytes(4, 4, 3, 16);  // 96 bytes
    struct Case {
        const char* name;
        std::vector<addon_value> args;
        const char* error;
    };
    // A valid argument list with one slot replaced, so each case carries a single fault.
    auto with = [&](std::size_t index, addon_value value) {
        auto args = render_args(good, 4, 4, 3, 16);
        args[index] = value;
        return args;
    };
    // The params argument dropped: five arguments are one too few.
    auto five = render_args(good, 4, 4, 3, 16);
    five.pop_back();
    // 5 x 4 pixels of 4 channels at 32 bits: 320 bytes.
    const addon_value buffer = host.array_buffer(patterned_bytes(320));
    const addon_value params = host.object();
    const auto n = [&](double v) { return host.number(v); };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"no arguments", {}, kExpected6},
        {"five arguments", five, kExpected6},
        {"buffer is a number", with(0, host.number(96)), "Invalid pixel buffer"},
        {"buffer is an object", with(0, host.object()), "Invalid pixel buffer"},
        {"width 0.9 truncates to 0", with(1, host.number(0.9)), "Invalid dimensions"},
        {"height 0", with(2, host.number(0)), "Invalid dimensions"},
        {"width NaN", with(1, host.number(std::numeric_limits<double>::quiet_NaN())),
         "Invalid dimensions"},
        {"width 1e10", with(1, host.number(1e10)), "Invalid dimensions"},
        {"width as a string", with(1, host.string("10")), "Invalid dimensions"},
        {"channels 2", with(3, host.number(2)), "Invalid dimensions"},
        {"channels 5", with(3, host.number(5)), "Invalid dimensions"},
        {"width -3 with bitDepth 12: dimensions first", render_args(good, -3, 4, 3, 12),
         "Invalid dimensions"},
        {"bitDepth 24", with(4, host.number(24)), "Invalid bitDepth (must be 8, 16, or 32)"},
        {"bitDepth 12", with(4, host.number(12)), "Invalid bitDepth (must be 8, 16, or 32)"},
        {"bitDepth as a string", with(4, host.string("16")),
         "Invalid bitDepth (must be 8, 16, or 32)"},
        {"95 bytes for 4x4x3 at 16 bits", render_args(std::vector<std::uint8_t>(95), 4, 4, 3, 16),
         "Invalid pixel buffer"},
        {"largest dimensions, no overflow in the length",
         render_args(good, 2147483647, 2147483647, 4, 32), "Invalid pixel buffer"},
        {"buffer is a string", with(0, host.string("pixels")), "Invalid pixel buffer"},
        {"buffer is null", with(0, host.null()), "Invalid pixel buffer"},
        {"all six null",
         {host.null(), host.null(), host.null(), host.null(), host.null(), host.null()},
         "Invalid pixel buffer"},
        {"height -1", with(2, host.number(-1)), "Invalid dimensions"},
        {"height infinite", {buffer, n(5), n(inf), n(4), n(32), params}, "Invalid dimensions"},
        {"width 1e300", {buffer, n(1e300), n(4), n(4), n(32), params}, "Invalid dimensions"},
        {"channels NaN", {buffer, n(5), n(4), n(nan), n(32), params}, "Invalid dimensions"},
        {"bitDepth NaN",
         {buffer, n(5), n(4), n(4), n(nan), params},
         "Invalid bitDepth (must be 8, 16, or 32)"},
        {"bitDepth a boolean",
         {buffer, n(5), n(4), n(4), host.boolean(true), params},
         "Invalid bitDepth (must be 8, 16, or 32)"},
        {"319 bytes for 5x4x4 at 32 bits",
         {host.array_buffer(5 * 4 * 4 * 4 - 1), n(5), n(4), n(4), n(32), params},
         "Invalid pixel buffer"},
        {"empty buffer for 1x1x3 at 8 bits",
         {host.array_buffer(0), n(1), n(1), n(3), n(8), params},
         "Invalid pixel buffer"},
        {"100 bytes for 1e6 x 1e6 x 4 at 32 bits (16e12 wanted)",
         {host.array_buffer(100), n(1e6), n(1e6), n(4), n(32), params},
         "Invalid pixel buffer"},
    };
    // The log is cleared for each case, so the counts below belong to that case alone.
    for (const auto& c : cases) {
        host.clear_log();
        const auto r = render(c.args);
        EXPECT_EQ(error_of(r.value), c.error) << c.name;
        EXPECT_EQ(host.count("get_property"), 0u) << c.name << ": settings read after the checks";
        EXPECT_EQ(host.count("create_arraybuffer"), 0u) << c.name;
    }
    // The first get_cb_info failing means the arguments were never received, which counts as a
    // wrong number of them.
    host.fail_nth("get_cb_info", 1);
    EXPECT_EQ(error_of(render(render_args(good, 4, 4, 3, 16)).value), kExpected6);
    // Width, height and channels are read as doubles in that order, so the third such read is
    // channels; a failed read gives the dimension error.
    host.fail_nth("get_value_double", 3);  // channels cannot be read
    EXPECT_EQ(error_of(render(render_args(good, 4, 4, 3, 16)).value), "Invalid dimensions");
}

// Fractional numbers are truncated, longer buffers are accepted, and params need not be an object;
// each case checks the result object's shape and size.
TEST_F(RenderTest, AcceptedArgumentsAndTheResultObject) {
    struct Case {
        const char* name;
        double width, height, channels, bit_depth;
        std::size_t bytes;
        int out_width, out_height, out_depth;
        bool patterned = false;        // bytes of patterned_bytes instead of 0x40 each
        addon_value params = nullptr;  // nullptr: settings that leave every pixel
    };
    const std::vector<Case> cases = {
        {"width 2.7 gives 2", 2.7, 3, 3, 8, 18, 2, 3, 8},
        {"channels 4.9 gives 4", 2, 2, 4.9, 8, 16, 2, 2, 8},
        {"bitDepth 16.5 gives 16", 2, 2, 3, 16.5, 24, 2, 2, 16},
        {"96 bytes are enough for 4x4x3 at 16 bits", 4, 4, 3, 16, 96, 4, 4, 16},
        {"32-bit samples", 3, 2, 4, 32, 96, 3, 2, 32},
        {"5.99 x 4.5, channels 4.2, bitDepth 32.7 give 5 x 4 x 4 at 32", 5.99, 4.5, 4.2, 32.7, 320,
         5, 4, 32, true, host.object()},
        {"params an array", 5, 4, 4, 32, 320, 5, 4, 32, true, host.array({host.number(1)})},
        {"params null", 5, 4, 4, 32, 320, 5, 4, 32, true, host.null()},
        {"320 bytes for 5x4x3 at 16 bits (120 wanted)", 5, 4, 3, 16, 320, 5, 4, 16, true,
         host.object()},
    };
    for (const auto& c : cases) {
        const auto bytes =
            c.patterned ? patterned_bytes(c.bytes) : std::vector<std::uint8_t>(c.bytes, 0x40);
        // The untouched settings, except where a case gives its own params, which replace them;
        // those cases then render with whatever params they carry.
        auto args = render_args(bytes, c.width, c.height, c.channels, c.bit_depth, untouched());
        if (c.params != nullptr) args[5] = c.params;
        const auto r = render(args);
        const auto out = pixels_of(r.value, c.out_width, c.out_height, c.out_depth);
        // pixels_of returns empty when the result lacks its five keys, so this also fails on an
        // error result.
        EXPECT_FALSE(out.empty()) << c.name;
    }
    // A seventh argument is ignored.
    auto seven = render_args(image_bytes(2, 2, 3, 8), 2, 2, 3, 8);
    seven.push_back(host.string("extra"));
    EXPECT_FALSE(pixels_of(render(seven).value, 2, 2, 8).empty());
}

// 96 bytes are needed; padding the buffer to 200 with 0xff must not change one output byte.
TEST_F(RenderTest, BytesAfterTheRequiredLengthAreNotRead) {
    auto bytes = image_bytes(4, 4, 3, 16);
    const auto exact = pixels_of(render(render_args(bytes, 4, 4, 3, 16)).value, 4, 4, 16);
    bytes.resize(200, 0xff);
    const auto longer = pixels_of(render(render_args(bytes, 4, 4, 3, 16)).value, 4, 4, 16);
    EXPECT_EQ(longer, exact);
}

TEST_F(RenderTest, SettingsAreReadInOrderBeforeTheEngine) {
    // The order the host sees, written out here: the add-on's table must match it, and
    // the Node settings test holds the render command's list and the README's table to
    // that same table.
    const std::vector<std::string> keys = {"trigger",
                                           "sortby",
                                           "affect",
                                           "output",
                                           "stretch_priority",
                                           "pop_where",
                                           "rotation",
                                           "threshold",
                                           "threshold_out",
                                           "feather_start",
                                           "feather_end",
                                           "resolution",
                                           "growth",
                                           "offset",
                                           "offset_random",
                                           "cycle",
                                           "pop",
                                           "block_height",
                                           "block_width",
                                           "stretch_factor",
                                           "noise_scale",
                                           "noise",
                                           "noise_octaves",
                                           "noise_seed",
                                           "random_seed",
                                           "blur",
                                           "invert",
                                           "fill",
                                           "preserve_alpha",
                                           "mirror",
                                           "stretch",
                                           "affect_background"};
    // The add-on's own table of setting keys must equal the list written out above, in order.
    const auto listed = setting_keys();
    std::vector<std::string> table;
    for (const SettingKey& k : listed) table.emplace_back(k.key);
    EXPECT_EQ(table, keys);
    // A render then reads one property per key, and the keys of those reads, in call order, must
    // match the table.
    render(render_args(image_bytes(3, 3, 3, 8), 3, 3, 3, 8));
    EXPECT_EQ(host.details("get_property"), keys);
    // The list the fuzzer builds its settings from: the last six booleans.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // 32 keys: the first 26 are numbers, the last six (indices 26 to 31) booleans.
        EXPECT_EQ(listed[i].is_bool, i >= 26) << keys[i];
    }
    // The last settings read must come before the first output buffer is made; first_buffer starts
    // at names.size() to mean none was seen yet.
    const auto names = host.call_names();
    std::size_t last_read = 0;
    std::size_t first_buffer = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "get_property") last_read = i;
        if (names[i] == "create_arraybuffer" && first_buffer == names.size()) first_buffer = i;
    }
    EXPECT_LT(last_read, first_buffer);
}

// A number, a string or null as params gives the same bytes as rendering with no settings given.
TEST_F(RenderTest, ParamsThatAreNotAnObjectRenderWithDefaults) {
    const auto bytes = image_bytes(8, 6, 4, 8, 7);
    const auto with_defaults = pixels_of(render(render_args(bytes, 8, 6, 4, 8)).value, 8, 6, 8);
    for (addon_value params : {host.number(5), host.string("x"), host.null()}) {
        auto args = render_args(bytes, 8, 6, 4, 8);
        args[5] = params;
        EXPECT_EQ(pixels_of(render(args).value, 8, 6, 8), with_defaults) << host.describe(params);
    }
    // Values of the wrong host type keep the default too.
    const auto wrong_types =
        render_args(bytes, 8, 6, 4, 8, {{"trigger", host.string("3")}, {"invert", host.number(1)}});
    EXPECT_EQ(pixels_of(render(wrong_types).value, 8, 6, 8), with_defaults);
}

// Under the untouched settings every input channel comes back byte for byte, and 3-channel input
// gains a full alpha.
TEST_F(RenderTest, SamplesComeBackUnchangedWhenTheEngineLeavesThem) {
    struct Case {
        int channels;
        int bit_depth;
    };
    for (const Case c : {Case{3, 8}, Case{4, 8}, Case{3, 16}, Case{4, 16}, Case{4, 32}}) {
        const int w = 5, h = 3;
        const auto in = image_bytes(w, h, c.channels, c.bit_depth, 11);
        const auto out =
            pixels_of(render(render_args(in, w, h, c.channels, c.bit_depth, untouched())).value, w,
                      h, c.bit_depth);
        ASSERT_FALSE(out.empty());
        // Bytes per sample: 1, 2 or 4.
        const std::size_t sample = c.bit_depth / 8;
        for (int p = 0; p < w * h; ++p) {
            for (int ch = 0; ch < 4; ++ch) {
                // Output is 4 samples per pixel; the input index below uses the input's own
                // channel count.
                const std::uint8_t* got = &out[(p * 4 + ch) * sample];
                if (ch < c.channels) {
                    const std::uint8_t* want = &in[(p * c.channels + ch) * sample];
                    EXPECT_EQ(std::memcmp(got, want, sample), 0)
                        << c.channels << "x" << c.bit_depth << " pixel " << p << " channel " << ch;
                } else {
                    // 3-channel input: alpha 1.0 becomes 255, 32768 or 1.0.
                    std::uint32_t full = c.bit_depth == 8 ? 255u : 32768u;
                    std::uint32_t value = 0;
                    std::memcpy(&value, got, sample);
                    EXPECT_EQ(value, full) << "pixel " << p;
                }
            }
        }
    }
}

// A negative resolution makes prepare fail; the error comes back before any output buffer is made.
TEST_F(RenderTest, PrepareFailureGivesItsFallbackText) {
    const auto bytes = image_bytes(100, 100, 3, 8);
    const auto r = render(render_args(bytes, 100, 100, 3, 8, {{"resolution", host.number(-0.5)}}));
    EXPECT_EQ(error_of(r.value), "prepare() failed");
    EXPECT_EQ(host.count("create_arraybuffer"), 0u);
    // The lock was released: the next render goes through.
    EXPECT_FALSE(pixels_of(render(render_args(bytes, 100, 100, 3, 8)).value, 100, 100, 8).empty());
}

// The first output buffer fails: an error result, and no numbers created for a result object.
TEST_F(RenderTest, FailingOutputBufferGivesAnErrorAndWritesNothing) {
    const auto bytes = image_bytes(6, 4, 3, 8);
    host.fail_nth("create_arraybuffer", 1);
    host.clear_log();
    const auto r = render(render_args(bytes, 6, 4, 3, 8));
    EXPECT_EQ(error_of(r.value), "Could not create the output buffer");
    EXPECT_EQ(host.count("create_int32"), 0u) << "no result object was built";
    EXPECT_FALSE(pixels_of(render(render_args(bytes, 6, 4, 3, 8)).value, 6, 4, 8).empty())
        << "lock released";
}

TEST_F(RenderTest, ExceptionsDuringTheRenderBecomeErrorResults) {
    // Stand-ins for the render's own failures (memory for the grid or a message), thrown
    // inside the locked section or before it: they must not reach the host.
    struct Case {
        const char* slot;
        std::function<void()> raise;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"create_arraybuffer", [] { throw std::bad_alloc(); }, "Out of memory while rendering"},
        {"create_object", [] { throw std::runtime_error("no room"); }, "Render failed: no room"},
        {"get_property", [] { throw std::length_error("too long"); }, "Render failed: too long"},
    };
    const auto bytes = image_bytes(6, 4, 3, 8);
    for (const auto& c : cases) {
        bool raised = false;  // once: the error result needs the host's slots again
        // The hook runs when the named host slot is called and throws from inside it, as the
        // render's own code would.
        host.on_call(c.slot, [&](unsigned) {
            if (!raised) {
                raised = true;
                c.raise();
            }
        });
        const auto r = render(render_args(bytes, 6, 4, 3, 8));
        host.clear_failures();
        EXPECT_EQ(error_of(r.value), c.error) << c.slot;
        EXPECT_FALSE(pixels_of(render(render_args(bytes, 6, 4, 3, 8)).value, 6, 4, 8).empty())
            << c.slot << ": lock released";
    }
}

// Two renders at once on two threads must each match a render run alone, make their host calls
// only on their own thread, and never build their results at the same time.
TEST_F(RenderTest, TwoRendersOnTwoThreadsBothSucceed) {
    const int w = 64, h = 48;
    const auto bytes = image_bytes(w, h, 4, 16, 5);
    auto settings = [&] {
        return Settings{{"block_height", host.number(0.4)},
                        {"fill", host.boolean(true)},
                        {"output", host.number(2)},
                        {"rotation", host.number(20)}};
    };
    const auto alone =
        pixels_of(render(render_args(bytes, w, h, 4, 16, settings())).value, w, h, 16);

    // The result is built under the lock, so two result builds never overlap.
    std::atomic<int> building{0};
    std::atomic<int> overlapped{0};
    // Each thread counts its own set_property calls, reset when it makes its output buffer;
    // building is raised at that point and lowered at the fifth set, so a raise that finds it
    // non-zero means two builds overlapped.
    thread_local int set_count = 0;
    host.on_call("create_arraybuffer", [&](unsigned) {
        if (building.fetch_add(1) != 0) overlapped.fetch_add(1);
        set_count = 0;
    });
    host.on_call("set_property", [&](unsigned) {
        if (++set_count == 5) building.fetch_sub(1);  // "bitDepth", the last one
    });

    const auto args_a = render_args(bytes, w, h, 4, 16, settings());
    const auto args_b = render_args(bytes, w, h, 4, 16, settings());
    // The log length after the lone render, taken as the number of host calls one render makes.
    const std::size_t alone_calls = host.calls().size();
    host.clear_log();
    velmora::testing::CallResult a, b;
    std::thread ta([&] { a = host.call(function("vl4_render"), args_a); });
    std::thread tb([&] { b = host.call(function("vl4_render"), args_b); });
    // Read before join: a joined thread no longer reports its id.
    const std::thread::id id_a = ta.get_id();
    const std::thread::id id_b = tb.get_id();
    ta.join();
    tb.join();
    host.clear_failures();
    EXPECT_EQ(overlapped.load(), 0);
    // Each render made all its host calls on its own calling thread.
    std::size_t on_a = 0, on_b = 0;
    for (const auto& c : host.calls()) {
        on_a += c.thread == id_a ? 1 : 0;
        on_b += c.thread == id_b ? 1 : 0;
    }
    EXPECT_EQ(on_a, alone_calls);
    EXPECT_EQ(on_b, alone_calls);
    EXPECT_EQ(pixels_of(a.value, w, h, 16), alone);
    EXPECT_EQ(pixels_of(b.value, w, h, 16), alone);
    EXPECT_EQ(host.open_scope_count(), 0u);
}

namespace {

#if defined(__linux__)
// The second field of /proc/self/statm is the resident size in pages; multiplying by the page size
// gives bytes.
std::int64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}
#endif

}  // namespace

// Nothing of a render stays in the process: once the host has freed what it made for the
// call (here: the whole test host), resident memory is back where it was before. A grid
// kept for a next render would hold 60 bytes a pixel, 180 MB at this size, twice that
// and more after a turned render.
TEST(RenderMemory, IsGivenBackWhenTheCallReturns) {
#if !defined(__linux__) || !defined(__GLIBC__) || defined(VELMORA_SANITIZED)
    GTEST_SKIP() << "resident memory is read from Linux's /proc, with the C library's allocator";
#else
    // The C library would otherwise keep freed blocks of a few megabytes for reuse, and
    // the figure would show its choices, not the add-on's.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    // The built library itself, as the host would load it.
    const auto addon = velmora::testing::load_addon(VELMORA_ADDON_PATH);
    // A fresh host per call, destroyed when the lambda returns, so everything it made for the call
    // is freed before memory is measured.
    auto render_once = [&](int width, int height, double rotation) {
        velmora::testing::TestHost host;
        const addon_value exports = host.object();
        // init must hand back the exports object it was given.
        ASSERT_EQ(addon.init(host.env(), exports, &host.api()), exports);
        const addon_value params = host.object({{"rotation", host.number(rotation)}});
        const auto r =
            host.call(*host.property(exports, "vl4_render"),
                      {host.array_buffer(image_bytes(width, height, 4, 8)), host.number(width),
                       host.number(height), host.number(4), host.number(8), params});
        ASSERT_TRUE(host.property(r.value, "pixels").has_value()) << host.describe(r.value);
    };
    // Threads, their allocator arenas and the library's own first-use state settle here.
    render_once(64, 48, 30);
    // 8 << 20 = 8 MiB allowed for pages the allocator or the system keeps.
    constexpr std::int64_t kSlack = std::int64_t{8} << 20;
    for (const double rotation : {0.0, 30.0}) {
        const std::int64_t before = resident_bytes();
        // 2000 × 1500 = 3e6 pixels; the input alone is 12 MB at 4 bytes a pixel.
        render_once(2000, 1500, rotation);
        // Measured after the host is gone, so only what the add-on kept remains.
        const std::int64_t held = resident_bytes() - before;
        EXPECT_LT(held, kSlack) << "rotation " << rotation << ": " << (held >> 20)
                                << " MB still held after the call";
    }
#endif
}
