// The library's two entry points; everything else is hidden inside the add-on.
#include "addon/entry.h"
#include "addon/host_api.h"

#if defined(_WIN32)
#define VELMORA_EXPORT __declspec(dllexport)
#else
#define VELMORA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VELMORA_EXPORT addon_value uxp_addon_init(addon_env env, addon_value exports,
                                                     const addon_host_api* api) {
    return addon_init(env, exports, api);
}

extern "C" VELMORA_EXPORT void uxp_addon_terminate() { addon_terminate(); }
