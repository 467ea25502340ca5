// vl4_render as a script could call it, through the in-process test host: any number of
// arguments of any type, buffers shorter and longer than needed, every bit depth and
// channel count, non-integral and huge dimensions, and a params object with any of the 32
// keys holding any type and value. Now and then a host call fails as well. Whatever
// comes in, the render must answer with a well-formed result or error result.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "addon/host_api.h"
#include "addon/memory_limit.h"
#include "addon/render.h"
#include "engine/numeric.h"
#include "engine/threads.h"
#include "fuzz/fuzz_values.h"
#include "tests/support/test_host.h"

namespace {

using velmora::testing::Kind;
using velmora::testing::TestHost;

const std::array<SettingKey, 32> kKeys = setting_keys();

// Slots a render calls; one of them may be made to fail.
constexpr const char* kRenderSlots[] = {
    "get_cb_info",   "get_arraybuffer_info", "get_value_double",   "get_property",
    "type_of",       "get_value_bool",       "create_string_utf8", "create_arraybuffer",
    "create_object", "create_int32",         "set_property",       "open_handle_scope"};

// Input buffers are kept small so that every input runs fast; the render itself serves
// any size up to the memory limit.
constexpr std::size_t kMaxBufferBytes = 48 * 1024;

void require(bool ok) {
    if (!ok) std::abort();
}

addon_value any_value(FuzzedDataProvider& in, TestHost& host, int depth = 0) {
    switch (in.ConsumeIntegralInRange<int>(0, depth > 0 ? 5 : 7)) {
        case 0:
            return host.null();
        case 1:
            return host.boolean(in.ConsumeBool());
        case 2:
        case 3:
            return host.number(velmora::fuzz::any_double(in));
        case 4:
            return host.string(in.ConsumeRandomLengthString(12));
        case 5:
            return host.array_buffer(in.ConsumeIntegralInRange<std::size_t>(0, 64));
        case 6:
            return host.object({{"value", any_value(in, host, depth + 1)}});
        default:
            return host.array({any_value(in, host, depth + 1)});
    }
}

// A dimension: usually a small valid size, sometimes non-integral, huge or not a number.
double any_dimension(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange<int>(0, 3) != 0) {
        return in.ConsumeIntegralInRange<int>(1, 40);
    }
    return velmora::fuzz::any_double(in);
}

double any_channels(FuzzedDataProvider& in) {
    constexpr double kChoices[] = {3, 4, 3.5, 4.9, 2, 5, 0, -4};
    if (in.ConsumeIntegralInRange<int>(0, 3) != 0) return in.ConsumeBool() ? 3 : 4;
    return in.ConsumeBool() ? velmora::fuzz::pick(in, kChoices) : velmora::fuzz::any_double(in);
}

double any_bit_depth(FuzzedDataProvider& in) {
    constexpr double kChoices[] = {8, 16, 32, 16.5, 8.9, 24, 0, 64, -8};
    if (in.ConsumeIntegralInRange<int>(0, 3) != 0) {
        constexpr double kValid[] = {8, 16, 32};
        return velmora::fuzz::pick(in, kValid);
    }
    return in.ConsumeBool() ? velmora::fuzz::pick(in, kChoices) : velmora::fuzz::any_double(in);
}

std::int64_t as_count(double v) {
    const std::int32_t i = velmora::utils::to_int32(v);
    return i;
}

addon_value any_buffer(FuzzedDataProvider& in, TestHost& host, double width, double height,
                       double channels, double bit_depth) {
    // The length the render needs when the four numbers are valid, clipped to what
    // the fuzzer allows; then shorter, exact or longer.
    const std::int64_t w = as_count(width), h = as_count(height);
    const std::int64_t per_pixel = as_count(channels) * (as_count(bit_depth) / 8);
    std::int64_t needed = -1;
    if (w >= 0 && h >= 0 && per_pixel >= 0 && w <= 1 << 20 && h <= 1 << 20 && per_pixel <= 64) {
        needed = w * h * per_pixel;
    }
    if (needed < 0 || needed > static_cast<std::int64_t>(kMaxBufferBytes)) {
        needed = in.ConsumeIntegralInRange<std::int64_t>(0, kMaxBufferBytes);
    }
    std::int64_t length = needed;
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            length = needed - in.ConsumeIntegralInRange<std::int64_t>(1, 8);
            break;
        case 1:
            length = needed + in.ConsumeIntegralInRange<std::int64_t>(1, 64);
            break;
        default:
            break;
    }
    if (length < 0) length = 0;
    if (length > static_cast<std::int64_t>(kMaxBufferBytes)) length = kMaxBufferBytes;
    std::vector<std::uint8_t> bytes =
        in.ConsumeBytes<std::uint8_t>(static_cast<std::size_t>(length));
    // Short of fuzz bytes: repeat what there is, so the image is not just black.
    const std::size_t have = bytes.size();
    bytes.resize(static_cast<std::size_t>(length));
    for (std::size_t i = have; i < bytes.size(); ++i) {
        bytes[i] = have == 0 ? static_cast<std::uint8_t>(i * 37) : bytes[i % have];
    }
    return host.array_buffer(bytes);
}

addon_value any_params(FuzzedDataProvider& in, TestHost& host) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return any_value(in, host);
    addon_value params = host.object();
    const std::uint32_t present = in.ConsumeIntegral<std::uint32_t>();
    for (int k = 0; k < 32; ++k) {
        if (((present >> k) & 1u) == 0) continue;
        const bool is_bool = kKeys[k].is_bool;
        addon_value value;
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                value = any_value(in, host);  // often the wrong type
                break;
            default:
                value = is_bool ? host.boolean(in.ConsumeBool())
                                : host.number(velmora::fuzz::any_double(in));
        }
        host.set(params, kKeys[k].key, value);
    }
    return params;
}

bool refused_for_memory(TestHost& host, addon_value result) {
    const auto error = host.property(result, "error");
    return error && host.kind(*error) == Kind::string &&
           host.string_of(*error).rfind("Not enough memory", 0) == 0;
}

// A successful render: the five properties with the sizes the arguments gave.
// A failure: success false and a non-empty error text.
void check_result(TestHost& host, addon_value result) {
    require(result != nullptr && host.kind(result) == Kind::object);
    if (auto success = host.property(result, "success")) {
        require(host.kind(*success) == Kind::boolean && !host.bool_of(*success));
        auto error = host.property(result, "error");
        require(error && host.kind(*error) == Kind::string && !host.string_of(*error).empty());
        return;
    }
    auto pixels = host.property(result, "pixels");
    auto width = host.property(result, "width");
    auto height = host.property(result, "height");
    auto channels = host.property(result, "channels");
    auto bit_depth = host.property(result, "bitDepth");
    require(pixels && width && height && channels && bit_depth);
    require(host.kind(*pixels) == Kind::arraybuffer);
    require(host.number_of(*channels) == 4);
    const double bytes =
        host.number_of(*width) * host.number_of(*height) * 4 * (host.number_of(*bit_depth) / 8);
    require(static_cast<double>(host.bytes_of(*pixels).size()) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::utils::set_worker_count(2);
    // A small pretend machine: renders whose grids would not fit are refused, which keeps
    // every input around a second at most under the fuzzer's instrumentation (a grid of
    // 40,000 records takes more than one) and exercises the refusal.
    velmora::addon::set_physical_memory_override(std::uint64_t{2} << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    TestHost host;
    host_api = host.api();
    addon_value render = host.function("vl4_render", vl4_render);

    const int shape = in.ConsumeIntegralInRange<int>(0, 15);
    std::vector<addon_value> args;
    if (shape == 0) {
        // Any count of arguments of any type.
        const int count = in.ConsumeIntegralInRange<int>(0, 8);
        for (int i = 0; i < count; ++i) args.push_back(any_value(in, host));
    } else {
        const double width = any_dimension(in);
        const double height = any_dimension(in);
        const double channels = any_channels(in);
        const double bit_depth = any_bit_depth(in);
        args.push_back(in.ConsumeIntegralInRange<int>(0, 31) == 0
                           ? any_value(in, host)
                           : any_buffer(in, host, width, height, channels, bit_depth));
        args.push_back(host.number(width));
        args.push_back(host.number(height));
        args.push_back(host.number(channels));
        args.push_back(host.number(bit_depth));
        args.push_back(any_params(in, host));
        // Now and then one argument of another type, one too few or one extra.
        switch (in.ConsumeIntegralInRange<int>(0, 11)) {
            case 0:
                args[in.ConsumeIntegralInRange<std::size_t>(1, 4)] = any_value(in, host);
                break;
            case 1:
                args.pop_back();
                break;
            case 2:
                args.push_back(any_value(in, host));
                break;
            default:
                break;
        }
    }
    const bool recheck = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    const bool inject = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    if (inject) {
        host.fail_nth(velmora::fuzz::pick(in, kRenderSlots),
                      in.ConsumeIntegralInRange<unsigned>(1, 40));
    }

    const velmora::testing::CallResult call = host.call(render, args);
    require(host.open_scope_count() == 0);
    if (inject) return 0;  // a failing host may leave anything from a null to an error
    require(!call.thrown.has_value());
    check_result(host, call.value);

    // Whatever the settings, the bytes must not depend on the thread count: a second
    // render on one thread gives the same answer.
    if (recheck) {
        velmora::utils::set_worker_count(1);
        const velmora::testing::CallResult again = host.call(render, args);
        velmora::utils::set_worker_count(2);
        require(!again.thrown.has_value());
        // The memory estimate counts each thread's scratch, so a render at the limit may
        // fit with one thread and not with two: only the bytes must not depend on it.
        if (refused_for_memory(host, call.value) || refused_for_memory(host, again.value)) {
            return 0;
        }
        require(host.describe(again.value) == host.describe(call.value));
        const auto first = host.property(call.value, "pixels");
        const auto second = host.property(again.value, "pixels");
        require(first.has_value() == second.has_value());
        if (first) require(host.bytes_of(*first) == host.bytes_of(*second));
    }
    return 0;
}
