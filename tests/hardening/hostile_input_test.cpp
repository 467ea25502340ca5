// Whatever settings a script sends, the render answers with a result or an error result:
// never a crash, an exception into the host, or a result whose buffer disagrees with its
// size. The fuzzers search this space at random; these tables pin the extremes for every
// run. (Arguments of every wrong kind and size: the render tests' argument tables.)

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "addon/host_api.h"
#include "addon/render.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/test_host.h"

using velmora::testing::Kind;
using velmora::testing::TestHost;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The add-on's settings, numbers and flags apart, each in reading order.
std::vector<const char*> setting_names(bool flags) {
    std::vector<const char*> out;
    for (const SettingKey& k : setting_keys()) {
        if (k.is_bool == flags) out.push_back(k.key);
    }
    return out;
}
const std::vector<const char*> kNumberKeys = setting_names(false);
const std::vector<const char*> kFlagKeys = setting_names(true);

const double kExtremes[] = {kNaN,    kInf,         -kInf,         1e308,        -1e308, 3.4e38,
                            -3.4e38, 2147483648.0, -2147483649.0, 2147483647.0, 1e-320, -0.0,
                            0.0,     -1.0,         1e6,           0.5};

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        host_api = host.api();
        render = host.function("vl4_render", vl4_render);
    }

    std::vector<std::uint8_t> image(int width, int height, int channels, int bytes) {
        return velmora::testing::patterned_bytes(static_cast<std::size_t>(width) * height *
                                                 channels * bytes);
    }

    // The result must be an error result with a text, or a full render of the given size.
    void expect_well_formed(const velmora::testing::CallResult& call, const std::string& what,
                            double width, double height, int bit_depth) {
        ASSERT_FALSE(call.thrown.has_value()) << what << ": threw " << *call.thrown;
        ASSERT_NE(call.value, nullptr) << what;
        ASSERT_EQ(host.kind(call.value), Kind::object) << what;
        EXPECT_EQ(host.open_scope_count(), 0u) << what;
        if (auto success = host.property(call.value, "success")) {
            EXPECT_FALSE(host.bool_of(*success)) << what;
            auto error = host.property(call.value, "error");
            ASSERT_TRUE(error.has_value()) << what;
            EXPECT_FALSE(host.string_of(*error).empty()) << what;
            return;
        }
        auto pixels = host.property(call.value, "pixels");
        ASSERT_TRUE(pixels.has_value()) << what << ": " << host.describe(call.value);
        EXPECT_EQ(host.bytes_of(*pixels).size(),
                  static_cast<std::size_t>(width * height * 4 * (bit_depth / 8)))
            << what;
    }

    TestHost host;
    addon_value render = nullptr;
};

}  // namespace

TEST_F(HostileInput, EveryNumberSettingAtEveryExtreme) {
    const auto pixels = image(13, 11, 4, 1);
    for (const char* key : kNumberKeys) {
        for (double value : kExtremes) {
            addon_value params = host.object({{key, host.number(value)}});
            const auto call =
                host.call(render, {host.array_buffer(pixels), host.number(13), host.number(11),
                                   host.number(4), host.number(8), params});
            expect_well_formed(call, std::string(key) + " = " + std::to_string(value), 13, 11, 8);
        }
    }
}

TEST_F(HostileInput, EverySettingAtOnceAtEachExtreme) {
    for (int bit_depth : {8, 16, 32}) {
        const auto pixels = image(9, 14, 3, bit_depth / 8);
        for (double value : kExtremes) {
            for (bool flag : {false, true}) {
                addon_value params = host.object();
                for (const char* key : kNumberKeys) host.set(params, key, host.number(value));
                for (const char* key : kFlagKeys) host.set(params, key, host.boolean(flag));
                const auto call =
                    host.call(render, {host.array_buffer(pixels), host.number(9), host.number(14),
                                       host.number(3), host.number(bit_depth), params});
                expect_well_formed(call,
                                   "all = " + std::to_string(value) + (flag ? ", flags on" : "") +
                                       ", depth " + std::to_string(bit_depth),
                                   9, 14, bit_depth);
            }
        }
    }
}
