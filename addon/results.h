#pragma once
// What every registered function shares: the handle scope it holds for the length of
// its call, and the two result objects through which it answers the script side.

#include <string_view>

#include "addon/host_api.h"

// Opens a host handle scope for the call and closes it when the call ends, on every way
// out, so every host value the call creates belongs to that scope. When the host cannot
// open one, opened() is false and the destructor closes nothing.
class HandleScopeGuard {
public:
    explicit HandleScopeGuard(addon_env env);
    ~HandleScopeGuard();
    HandleScopeGuard(const HandleScopeGuard&) = delete;
    HandleScopeGuard& operator=(const HandleScopeGuard&) = delete;

    bool opened() const { return opened_; }

private:
    addon_env env_;
    addon_handle_scope scope_ = nullptr;
    bool opened_ = false;
};

// What a registered function does when its scope cannot be opened: raises "error" on
// the script side and returns no value, having created nothing.
addon_value refuse_without_scope(addon_env env);

// {success: true}
addon_value make_success_result(addon_env env);

// {success: false, error: message}; the message's bytes go over whole, NULs included.
addon_value make_error_result(addon_env env, std::string_view message);
