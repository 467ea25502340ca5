#include "addon/entry.h"

#include <cstring>
#include <exception>
#include <string>

#include "addon/render.h"
#include "addon/results.h"

const RegisteredFunction registered_functions[3] = {
    {"vl4_init", vl4_init},
    {"vl4_get_version", vl4_get_version},
    {"vl4_render", vl4_render},
};

namespace {

constexpr char kInitFailure[] = "Error occured while addon initialize : ";

// Raises the registration failure; building the message may itself run out of memory,
// and nothing may leave towards the host.
void report_init_failure(addon_env env, const char* what) {
    try {
        const std::string message = std::string(kInitFailure) + what;
        host_api.throw_error(env, nullptr, message.c_str());
    } catch (...) {
        host_api.throw_error(env, nullptr, kInitFailure);
    }
}

}  // namespace

addon_value addon_init(addon_env env, addon_value exports, const addon_host_api* api) {
    if (api == nullptr) return nullptr;  // no table: nothing can be called, not even throw_error
    host_api = *api;
    addon_value result = nullptr;
    try {
        // Statuses are not tested: a failed call leaves its handle null and the
        // registration goes on, so one bad entry does not cost the others.
        for (const RegisteredFunction& entry : registered_functions) {
            const std::size_t length = std::strlen(entry.name);
            addon_value function = nullptr;
            host_api.create_function(env, entry.name, length, entry.function, nullptr, &function);
            addon_value key = nullptr;
            host_api.create_string_utf8(env, entry.name, length, &key);
            host_api.set_property(env, exports, key, function);
        }
        result = exports;
    } catch (const std::exception& e) {
        report_init_failure(env, e.what());
        return nullptr;
    } catch (...) {
        // Only the host's own functions could throw anything else; it must not unwind
        // back through the C boundary it came from.
        report_init_failure(env, "unknown exception");
        return nullptr;
    }
    return result;
}

void addon_terminate() { initialized = false; }

addon_value vl4_init(addon_env env, addon_callback_info) {
    HandleScopeGuard scope(env);
    if (!scope.opened()) return refuse_without_scope(env);
    initialized = true;
    return make_success_result(env);
}

addon_value vl4_get_version(addon_env env, addon_callback_info) {
    HandleScopeGuard scope(env);
    if (!scope.opened()) return refuse_without_scope(env);
    addon_value version = nullptr;
    host_api.create_string_utf8(env, "4.2.14", 6, &version);
    return version;
}
