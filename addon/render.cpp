#include "addon/render.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "addon/line_loop.h"
#include "addon/memory_limit.h"
#include "addon/results.h"
#include "addon/samples.h"
#include "engine/grid_memory.h"
#include "engine/line_order.h"
#include "engine/numeric.h"
#include "engine/prepare.h"

using velmora::utils::Info;
using velmora::utils::Params;
using velmora::utils::to_int32;

std::mutex render_mutex;

namespace {

constexpr char kExpectedArguments[] =
    "Expected 6 arguments: pixelBuffer, width, height, channels, bitDepth, params";
constexpr char kInvalidBuffer[] = "Invalid pixel buffer";
constexpr char kInvalidDimensions[] = "Invalid dimensions";
constexpr char kInvalidBitDepth[] = "Invalid bitDepth (must be 8, 16, or 32)";
constexpr char kPrepareFailed[] = "prepare() failed";
constexpr char kTakeoutFailed[] = "takeout_pixels() failed";
constexpr char kLinePassFailed[] = "sort_line() failed";
// The render's own failures, which the engine's texts do not cover.
constexpr char kTooManyPixels[] = "Image too large: more than 2147483647 pixels";
constexpr char kOutputBufferFailed[] = "Could not create the output buffer";
constexpr char kOutOfMemory[] = "Out of memory while rendering";
constexpr char kRenderFailed[] = "Render failed: ";

constexpr std::size_t kArgumentCount = 6;

// One setting: its key and the field it fills, as an int32, a float or a bool.
struct Setting {
    const char* key;
    std::int32_t Params::*as_int32;
    float Params::*as_float;
    bool Params::*as_bool;
};

constexpr Setting int32_setting(const char* key, std::int32_t Params::*field) {
    return {key, field, nullptr, nullptr};
}
constexpr Setting float_setting(const char* key, float Params::*field) {
    return {key, nullptr, field, nullptr};
}
constexpr Setting bool_setting(const char* key, bool Params::*field) {
    return {key, nullptr, nullptr, field};
}

// In reading order.
constexpr Setting kSettings[] = {
    int32_setting("trigger", &Params::trigger),
    int32_setting("sortby", &Params::sortby),
    int32_setting("affect", &Params::affect),
    int32_setting("output", &Params::output),
    int32_setting("stretch_priority", &Params::stretch_priority),
    int32_setting("pop_where", &Params::pop_where),
    float_setting("rotation", &Params::rotation),
    float_setting("threshold", &Params::threshold),
    float_setting("threshold_out", &Params::threshold_out),
    float_setting("feather_start", &Params::feather_start),
    float_setting("feather_end", &Params::feather_end),
    float_setting("resolution", &Params::resolution),
    float_setting("growth", &Params::growth),
    float_setting("offset", &Params::offset),
    float_setting("offset_random", &Params::offset_random),
    float_setting("cycle", &Params::cycle),
    float_setting("pop", &Params::pop),
    float_setting("block_height", &Params::block_height),
    float_setting("block_width", &Params::block_width),
    float_setting("stretch_factor", &Params::stretch_factor),
    float_setting("noise_scale", &Params::noise_scale),
    float_setting("noise", &Params::noise),
    int32_setting("noise_octaves", &Params::noise_octaves),
    int32_setting("noise_seed", &Params::noise_seed),
    int32_setting("random_seed", &Params::random_seed),
    int32_setting("blur", &Params::blur),
    bool_setting("invert", &Params::invert),
    bool_setting("fill", &Params::fill),
    bool_setting("preserve_alpha", &Params::preserve_alpha),
    bool_setting("mirror", &Params::mirror),
    bool_setting("stretch", &Params::stretch),
    bool_setting("affect_background", &Params::affect_background),
};
static_assert(std::size(kSettings) == 32);

// Reads the property and checks its host type; the value itself is read by the caller.
bool read_typed_property(addon_env env, addon_value params, const char* key,
                         addon_valuetype expected, addon_value* value) {
    addon_value name = nullptr;
    host_api.create_string_utf8(env, key, std::strlen(key), &name);
    *value = nullptr;
    if (host_api.get_property(env, params, name, value) != addon_ok) return false;
    addon_valuetype type = addon_null;
    return host_api.type_of(env, *value, &type) == addon_ok && type == expected;
}

// A dimension argument as int32; false when it is no number.
bool read_int32_argument(addon_env env, addon_value value, std::int32_t* out) {
    double number = 0.0;
    if (host_api.get_value_double(env, value, &number) != addon_ok) return false;
    *out = to_int32(number);
    return true;
}

struct Arguments {
    const void* data = nullptr;
    std::size_t byte_length = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t channels = 0;
    std::int32_t bit_depth = 0;
    std::int32_t pixel_count = 0;
    addon_value params = nullptr;
};

void set_result_property(addon_env env, addon_value result, const char* name, addon_value value) {
    addon_value key = nullptr;
    host_api.create_string_utf8(env, name, std::strlen(name), &key);
    host_api.set_property(env, result, key, value);
}

void set_int32_property(addon_env env, addon_value result, const char* name, std::int32_t n) {
    addon_value key = nullptr;
    host_api.create_string_utf8(env, name, std::strlen(name), &key);
    addon_value value = nullptr;
    host_api.create_int32(env, n, &value);
    host_api.set_property(env, result, key, value);
}

addon_value engine_failure(addon_env env, const Info& info, const char* fallback) {
    return make_error_result(env, engine_failure_text(info, fallback));
}

// The engine work, under the render lock. The Info is declared after the lock so that
// it is destroyed before the lock is released, on every way out.
addon_value render_locked(addon_env env, const Arguments& args, const Params& params) {
    std::lock_guard<std::mutex> lock(render_mutex);
    Info info;
    info.params = params;
    // Nothing here reads the image grid during the line pass or the working grid after it.
    info.move_grids = true;

    // The grid's records are left unset (no zero-fill of camera-size memory): the
    // conversion writes every field of every record before any step reads one, so the
    // result is that of a grid of zero records. Both conversions run on the calling thread
    // and no other thread touches the image grid or the output buffer meanwhile.
    info.image = velmora::utils::new_grid(static_cast<std::size_t>(args.pixel_count));
    samples_to_records(args.data, args.pixel_count, args.channels, args.bit_depth,
                       info.image.data());

    if (!velmora::utils::prepare(info, args.width, args.height)) {
        return engine_failure(env, info, kPrepareFailed);
    }
    if (!velmora::utils::run_line_pass(info, parallel_for_lines)) {
        return engine_failure(env, info, kLinePassFailed);
    }
    if (!velmora::utils::takeout_pixels(info)) {
        return engine_failure(env, info, kTakeoutFailed);
    }

    // The output is read from the image grid: it must hold every pixel it claims.
    const std::int64_t out_pixels =
        static_cast<std::int64_t>(info.width) * static_cast<std::int64_t>(info.height);
    if (info.width <= 0 || info.height <= 0 ||
        out_pixels > std::numeric_limits<std::int32_t>::max() ||
        info.image.size() < static_cast<std::uint64_t>(out_pixels)) {
        return make_error_result(env, kTakeoutFailed);
    }
    const std::size_t out_bytes =
        static_cast<std::size_t>(out_pixels) * 4 * static_cast<std::size_t>(args.bit_depth / 8);
    void* out = nullptr;
    addon_value buffer = nullptr;
    if (host_api.create_arraybuffer(env, out_bytes, &out, &buffer) != addon_ok ||
        buffer == nullptr || out == nullptr) {
        return make_error_result(env, kOutputBufferFailed);
    }
    // The buffer is the host's memory: no paging hint on it, written once here.
    records_to_samples(info.image.data(), static_cast<std::int32_t>(out_pixels), args.bit_depth,
                       out);

    addon_value result = nullptr;
    host_api.create_object(env, &result);
    set_result_property(env, result, "pixels", buffer);
    set_int32_property(env, result, "width", info.width);
    set_int32_property(env, result, "height", info.height);
    set_int32_property(env, result, "channels", 4);
    set_int32_property(env, result, "bitDepth", args.bit_depth);
    return result;
}

addon_value render(addon_env env, addon_callback_info cbinfo) {
    std::size_t argc = kArgumentCount;
    addon_value argv[kArgumentCount] = {};
    if (host_api.get_cb_info(env, cbinfo, &argc, argv, nullptr, nullptr) != addon_ok ||
        argc < kArgumentCount) {
        return make_error_result(env, kExpectedArguments);
    }

    Arguments args;
    void* data = nullptr;
    if (host_api.get_arraybuffer_info(env, argv[0], &data, &args.byte_length) != addon_ok) {
        return make_error_result(env, kInvalidBuffer);
    }
    args.data = data;

    // All four are read before any is tested.
    const bool width_ok = read_int32_argument(env, argv[1], &args.width);
    const bool height_ok = read_int32_argument(env, argv[2], &args.height);
    const bool channels_ok = read_int32_argument(env, argv[3], &args.channels);
    const bool depth_ok = read_int32_argument(env, argv[4], &args.bit_depth);

    if (!width_ok || !height_ok || !channels_ok || args.width < 1 || args.height < 1 ||
        (args.channels != 3 && args.channels != 4)) {
        return make_error_result(env, kInvalidDimensions);
    }
    if (!depth_ok || (args.bit_depth != 8 && args.bit_depth != 16 && args.bit_depth != 32)) {
        return make_error_result(env, kInvalidBitDepth);
    }
    const auto required =
        required_input_length(args.width, args.height, args.channels, args.bit_depth);
    // A host that reports bytes but no memory for them has no usable buffer either.
    if (!required || args.byte_length < *required || args.data == nullptr) {
        return make_error_result(env, kInvalidBuffer);
    }
    const auto pixel_count = checked_pixel_count(args.width, args.height);
    if (!pixel_count) return make_error_result(env, kTooManyPixels);
    args.pixel_count = *pixel_count;

    const Params params = read_params(env, argv[5]);
    // Refused before any grid exists: an allocation the machine cannot back may end
    // the host's process instead of failing.
    const std::string too_large = velmora::addon::check_render_memory(
        params, args.width, args.height, args.channels, args.bit_depth);
    if (!too_large.empty()) return make_error_result(env, too_large);
    return render_locked(env, args, params);
}

}  // namespace

bool read_number_param(addon_env env, addon_value params, const char* key, double* number) {
    addon_value value = nullptr;
    if (!read_typed_property(env, params, key, addon_number, &value)) return false;
    double read = 0.0;
    if (host_api.get_value_double(env, value, &read) != addon_ok) return false;
    *number = read;
    return true;
}

bool read_bool_param(addon_env env, addon_value params, const char* key, bool* flag) {
    addon_value value = nullptr;
    if (!read_typed_property(env, params, key, addon_boolean, &value)) return false;
    bool read = false;
    if (host_api.get_value_bool(env, value, &read) != addon_ok) return false;
    *flag = read;
    return true;
}

Params read_params(addon_env env, addon_value params) {
    Params block;
    for (const Setting& s : kSettings) {
        if (s.as_bool != nullptr) {
            bool flag = false;
            if (read_bool_param(env, params, s.key, &flag)) block.*s.as_bool = flag;
            continue;
        }
        double number = 0.0;
        if (!read_number_param(env, params, s.key, &number)) continue;
        if (s.as_int32 != nullptr) {
            block.*s.as_int32 = to_int32(number);
        } else {
            block.*s.as_float = to_float(number);
        }
    }
    return block;
}

std::array<SettingKey, 32> setting_keys() {
    std::array<SettingKey, 32> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = {kSettings[i].key, kSettings[i].as_bool != nullptr};
    }
    return keys;
}

float to_float(double value) {
    // Halfway between the largest float and 2^128: from here on, rounding to nearest
    // (ties to even) gives infinity. Below it the conversion is in range.
    constexpr double kOverflow = 0x1.ffffffp127;
    if (value >= kOverflow) return std::numeric_limits<float>::infinity();
    if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);  // NaN stays NaN
}

std::optional<std::uint64_t> required_input_length(std::int32_t width, std::int32_t height,
                                                   std::int32_t channels, std::int32_t bit_depth) {
    if (width < 0 || height < 0 || channels < 0 || bit_depth < 0) return std::nullopt;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t per_pixel =
        static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bit_depth / 8);
    if (per_pixel != 0 && pixels > std::numeric_limits<std::uint64_t>::max() / per_pixel) {
        return std::nullopt;
    }
    return pixels * per_pixel;
}

std::string_view engine_failure_text(const Info& info, std::string_view fallback) {
    return info.error_text.empty() ? fallback : std::string_view(info.error_text);
}

std::optional<std::int32_t> checked_pixel_count(std::int32_t width, std::int32_t height) {
    const std::int64_t pixels =
        static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height);
    if (pixels < 0 || pixels > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(pixels);
}

addon_value vl4_render(addon_env env, addon_callback_info info) {
    HandleScopeGuard scope(env);
    if (!scope.opened()) return refuse_without_scope(env);
    // The render's own failures (memory for the image grid or a message, the lock)
    // become error results; by the time a handler runs, the lock is released and the
    // Info destroyed. Nothing may unwind into the host.
    try {
        return render(env, info);
    } catch (const std::bad_alloc&) {
        return make_error_result(env, kOutOfMemory);
    } catch (const std::exception& e) {
        try {
            return make_error_result(env, std::string(kRenderFailed) + e.what());
        } catch (...) {
            return make_error_result(env, kOutOfMemory);
        }
    } catch (...) {
        return make_error_result(env, "Render failed: unknown error");
    }
}
