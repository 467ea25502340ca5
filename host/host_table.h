#pragma once
// The stand-in host's function table: the add-on's 29 host calls carried out by Node-API,
// every other slot a function that reports failure.
//
// Handles cross the table unchanged: an addon_env is the napi_env of the call, an addon_value
// a napi_value, an addon_callback_info a napi_callback_info, an addon_deferred a
// napi_deferred. Values the add-on creates live in the handle scope that Node-API opens around
// every call into native code; the add-on's own scopes are accepted and closed as no-ops,
// because the add-on hands back values it created inside a scope it has just closed.
//
// Type codes reported by type_of: undefined and null 0, boolean 2, number 3, string 4,
// symbol 5, any other object 6 (array buffers, typed arrays and errors included), function 7,
// array 8, external 12, bigint 13. Arrays get a code of their own, as on the in-process test
// host, so that the add-on's value model takes them through is_array rather than as objects.

#include <node_api.h>

#include <cstdint>
#include <vector>

#include "addon/host_api.h"

namespace velmora::host {

enum : addon_valuetype {
    type_code_symbol = 5,
    type_code_function = 7,
    type_code_array = 8,
    type_code_external = 12,
    type_code_bigint = 13,
};

// Status every unused slot returns; any non-zero code is a failure to the add-on.
inline constexpr addon_status unused_slot_status = napi_generic_failure;

// The table handed to uxp_addon_init. It is the same for every environment.
const addon_host_api& host_table();

// Per-environment state the queue slots need. Must be called on the environment's main
// thread before the add-on may queue anything on it.
napi_status attach_environment(napi_env env);

// Numbers of the unused slots the add-on has called so far, in call order (each once).
std::vector<std::int32_t> unused_slot_calls();

}  // namespace velmora::host
