#pragma once
// The render call: arguments checked, settings read, the engine run under the render
// lock, and the image handed back as a new host buffer.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "addon/host_api.h"
#include "engine/info.h"

// Serialises the engine work of renders in one process; held from just before a
// render's Info is made until it is destroyed, never while arguments are read.
extern std::mutex render_mutex;

// vl4_render(pixelBuffer, width, height, channels, bitDepth, params): the result object
// {pixels, width, height, channels: 4, bitDepth}, or an error result.
addon_value vl4_render(addon_env env, addon_callback_info info);

// A setting of params: true, with the value, only when the key can be read and holds a
// value of the key's host type; otherwise false and the output is left alone.
bool read_number_param(addon_env env, addon_value params, const char* key, double* number);
bool read_bool_param(addon_env env, addon_value params, const char* key, bool* flag);

// The 32 settings of params over the defaults, in their reading order.
velmora::utils::Params read_params(addon_env env, addon_value params);

// The keys read_params reads, in its order, and which of them hold booleans.
struct SettingKey {
    const char* key;
    bool is_bool;
};
std::array<SettingKey, 32> setting_keys();

// A host number as a single-precision setting: rounded to nearest (ties to even), an
// infinity of the same sign beyond the float range, NaN kept.
float to_float(double value);

// Bytes the input buffer must hold: width × height × channels × bit_depth / 8, for
// dimensions already checked positive; nullopt when the count does not fit in 64 bits
// (no buffer can be that long).
std::optional<std::uint64_t> required_input_length(std::int32_t width, std::int32_t height,
                                                   std::int32_t channels, std::int32_t bit_depth);

// The message of a failed engine step: the text it stored, or fallback when it left none.
std::string_view engine_failure_text(const velmora::utils::Info& info, std::string_view fallback);

// The pixel count when it fits the engine's signed 32-bit counts, else nullopt.
std::optional<std::int32_t> checked_pixel_count(std::int32_t width, std::int32_t height);
