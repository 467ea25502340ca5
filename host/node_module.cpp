// The Node-API module of the stand-in host. It loads an add-on library at run time, hands it
// the host table and an exports object, and gives the script side what the add-on registered.
//
//   load(path)      -> the exports object, holding the add-on's registered functions
//   terminate(path) -> calls the add-on's uxp_addon_terminate (the library stays loaded)
//   unusedSlotCalls() -> numbers of table slots the add-on called that the host leaves unused

#include <dlfcn.h>
#include <node_api.h>

#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/host_table.h"

namespace {

using InitFn = addon_value (*)(addon_env, addon_value, const addon_host_api*);
using TerminateFn = void (*)();

bool throw_if_failed(napi_env env, napi_status status, const char* what) {
    if (status == napi_ok) return false;
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (!pending) napi_throw_error(env, nullptr, what);
    return true;
}

// The one string argument of load and terminate; empty after a thrown error.
std::string path_argument(napi_env env, napi_callback_info info, const char* function) {
    std::size_t argc = 1;
    napi_value argv[1] = {nullptr};
    napi_valuetype type = napi_undefined;
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1 ||
        napi_typeof(env, argv[0], &type) != napi_ok || type != napi_string) {
        napi_throw_type_error(env, nullptr,
                              (std::string(function) + " expects the add-on's path").c_str());
        return {};
    }
    std::size_t length = 0;
    napi_get_value_string_utf8(env, argv[0], nullptr, 0, &length);
    std::string path(length, '\0');
    napi_get_value_string_utf8(env, argv[0], path.data(), length + 1, &length);
    if (path.empty()) napi_throw_type_error(env, nullptr, "the add-on's path is empty");
    return path;
}

void* find_symbol(napi_env env, void* library, const std::string& path, const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) napi_throw_error(env, nullptr, (path + " does not export " + name).c_str());
    return symbol;
}

// Lets the add-on go when the environment ends, as a host does when it unloads it.
void terminate_on_exit(void* function) {
    reinterpret_cast<TerminateFn>(reinterpret_cast<std::uintptr_t>(function))();
}

// One cleanup hook per environment and library, however often the library is loaded.
void terminate_when_environment_ends(napi_env env, void* terminate_symbol) {
    static std::mutex mutex;
    static std::set<std::pair<napi_env, void*>> registered;
    std::lock_guard lock(mutex);
    if (registered.insert({env, terminate_symbol}).second)
        napi_add_env_cleanup_hook(env, terminate_on_exit, terminate_symbol);
}

napi_value load(napi_env env, napi_callback_info info) {
    std::string path = path_argument(env, info, "load");
    if (path.empty()) return nullptr;
    if (throw_if_failed(env, velmora::host::attach_environment(env),
                        "cannot set up the host's queues"))
        return nullptr;

    // The library is never closed: functions it registered may outlive any one load.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        napi_throw_error(env, nullptr,
                         ("cannot load " + path + ": " + (reason ? reason : "unknown")).c_str());
        return nullptr;
    }
    void* init_symbol = find_symbol(env, library, path, "uxp_addon_init");
    if (!init_symbol) return nullptr;
    void* terminate_symbol = find_symbol(env, library, path, "uxp_addon_terminate");
    if (!terminate_symbol) return nullptr;
    auto init = reinterpret_cast<InitFn>(reinterpret_cast<std::uintptr_t>(init_symbol));

    napi_value exports = nullptr;
    if (throw_if_failed(env, napi_create_object(env, &exports), "cannot create exports"))
        return nullptr;
    addon_value result = nullptr;
    try {
        result = init(reinterpret_cast<addon_env>(env), reinterpret_cast<addon_value>(exports),
                      &velmora::host::host_table());
    } catch (const std::exception& e) {
        napi_throw_error(env, nullptr, (std::string("uxp_addon_init threw: ") + e.what()).c_str());
        return nullptr;
    } catch (...) {
        napi_throw_error(env, nullptr, "uxp_addon_init threw");
        return nullptr;
    }
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (pending) return nullptr;  // the add-on's own message reaches the script
    if (!result) {
        napi_throw_error(env, nullptr, "uxp_addon_init returned no value");
        return nullptr;
    }
    terminate_when_environment_ends(env, terminate_symbol);
    return reinterpret_cast<napi_value>(result);
}

napi_value terminate(napi_env env, napi_callback_info info) {
    std::string path = path_argument(env, info, "terminate");
    if (path.empty()) return nullptr;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!library) {
        napi_throw_error(env, nullptr, (path + " is not loaded").c_str());
        return nullptr;
    }
    void* symbol = find_symbol(env, library, path, "uxp_addon_terminate");
    dlclose(library);  // drops only the reference RTLD_NOLOAD took
    if (!symbol) return nullptr;
    reinterpret_cast<TerminateFn>(reinterpret_cast<std::uintptr_t>(symbol))();
    return nullptr;
}

napi_value unused_slot_calls(napi_env env, napi_callback_info) {
    std::vector<std::int32_t> calls = velmora::host::unused_slot_calls();
    napi_value array = nullptr;
    if (throw_if_failed(env, napi_create_array_with_length(env, calls.size(), &array),
                        "cannot create an array"))
        return nullptr;
    for (std::uint32_t i = 0; i < calls.size(); ++i) {
        napi_value number = nullptr;
        napi_create_int32(env, calls[i], &number);
        napi_set_element(env, array, i, number);
    }
    return array;
}

}  // namespace

NAPI_MODULE_INIT() {
    napi_property_descriptor properties[] = {
        {"load", nullptr, load, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
        {"terminate", nullptr, terminate, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
        {"unusedSlotCalls", nullptr, unused_slot_calls, nullptr, nullptr, nullptr, napi_enumerable,
         nullptr},
    };
    if (napi_define_properties(env, exports, sizeof(properties) / sizeof(properties[0]),
                               properties) != napi_ok)
        return nullptr;
    return exports;
}
