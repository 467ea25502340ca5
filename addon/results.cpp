/*
 * Builds the script-side answers of every registered function: a guard that ties the call's host
 * values to one handle scope, and result objects made as plain objects whose first property is the
 * success flag, with the error text added after it on failure.
 */
#include "addon/results.h"

HandleScopeGuard::HandleScopeGuard(addon_env env) : env_(env) {
    // Only an addon_ok status counts as opened, so the destructor never closes a scope the host
    // did not hand out.
    opened_ = host_api.open_handle_scope(env_, &scope_) == addon_ok;
}

HandleScopeGuard::~HandleScopeGuard() {
    if (opened_) host_api.close_handle_scope(env_, scope_);
}

addon_value refuse_without_scope(addon_env env) {
    host_api.throw_error(env, nullptr, "error");
    return nullptr;
}

namespace {
void set_success(addon_env env, addon_value object, bool success) {
    addon_value key = nullptr;
    host_api.create_string_utf8(env, "success", 7, &key);
    addon_value value = nullptr;
    host_api.get_boolean(env, success, &value);
    host_api.set_property(env, object, key, value);
}
}  // namespace

addon_value make_success_result(addon_env env) {
    addon_value object = nullptr;
    host_api.create_object(env, &object);
    set_success(env, object, true);
    return object;
}

addon_value make_error_result(addon_env env, std::string_view message) {
    addon_value object = nullptr;
    host_api.create_object(env, &object);
    set_success(env, object, false);
    addon_value key = nullptr;
    host_api.create_string_utf8(env, "error", 5, &key);
    addon_value text = nullptr;
    // An empty view may carry a null data pointer, so a literal stands in; the explicit length
    // still gives an empty string.
    host_api.create_string_utf8(env, message.empty() ? "" : message.data(), message.size(), &text);
    host_api.set_property(env, object, key, text);
    return object;
}
