#pragma once
// Loading the add-on: the functions it registers on the host's exports object, and the
// two small ones of them that are not the render.

#include "addon/host_api.h"

struct RegisteredFunction {
    const char* name;
    addon_callback function;
};

// Registered in this order.
extern const RegisteredFunction registered_functions[3];

// The work of the export uxp_addon_init: copies the host's table into host_api and
// registers every function on exports. Returns exports, or no value when a standard
// exception cut the registration short (the message goes to the host's throw_error).
addon_value addon_init(addon_env env, addon_value exports, const addon_host_api* api);

// The work of the export uxp_addon_terminate.
void addon_terminate();

// {success: true}; marks the add-on initialised.
addon_value vl4_init(addon_env env, addon_callback_info info);

// The string "4.2.14".
addon_value vl4_get_version(addon_env env, addon_callback_info info);
