// An add-on that puts the host value model and the task on the stand-in host: the shipped
// add-on carries them but registers nothing that calls them, so this one does.
//
//   values_copy(v)   -> Value::from_host(v).to_host(), or a thrown error with the model's text
//   values_task(x)   -> the task's promise; its work step runs on the work pool and parks x
//                       doubled as the result, its completion step records where it ran
//   values_task_log() -> what the steps recorded, in order

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addon/host_api.h"
#include "host_values/task.h"
#include "host_values/value.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::thread::id main_thread;
std::mutex log_mutex;
std::vector<std::string> task_log;

void record(const std::string& step) {
    std::lock_guard lock(log_mutex);
    task_log.push_back(step + (std::this_thread::get_id() == main_thread ? "@main" : "@pool"));
}

addon_value first_argument(addon_env env, addon_callback_info info) {
    addon_value argv[1] = {nullptr};
    std::size_t argc = 1;
    if (host_api.get_cb_info(env, info, &argc, argv, nullptr, nullptr) != addon_ok) return nullptr;
    return argv[0];
}

addon_value values_copy(addon_env env, addon_callback_info info) {
    try {
        return Value::from_host(env, first_argument(env, info)).to_host(env);
    } catch (const char* text) {
        host_api.throw_error(env, nullptr, text);
    } catch (const std::exception& e) {
        host_api.throw_error(env, nullptr, e.what());
    }
    return nullptr;
}

addon_value values_task(addon_env env, addon_callback_info info) {
    try {
        double input = Value::from_host(env, first_argument(env, info)).as_number();
        {
            std::lock_guard lock(log_mutex);
            task_log.clear();
        }
        auto task = Task::make();
        return task->schedule(env, [input](Task& self) {
            record("work");
            self.set_result(Value(input * 2), true);
            self.schedule_complete([](Task& done, addon_env, addon_deferred deferred) {
                bool flag = false;
                double result = done.get_result(flag).as_number();
                record("complete " + std::to_string(static_cast<int>(result)) +
                       (deferred ? " deferred" : " none"));
            });
        });
    } catch (const char* text) {
        host_api.throw_error(env, nullptr, text);
    } catch (const std::exception& e) {
        host_api.throw_error(env, nullptr, e.what());
    }
    return nullptr;
}

addon_value values_task_log(addon_env env, addon_callback_info) {
    std::lock_guard lock(log_mutex);
    Value log(Value::Kind::array);
    for (const std::string& step : task_log) log.as_array().push_back(Value(std::string(step)));
    return log.to_host(env);
}

}  // namespace

PROBE_EXPORT addon_value uxp_addon_init(addon_env env, addon_value exports,
                                        const addon_host_api* host) {
    host_api = *host;
    main_thread = std::this_thread::get_id();
    const std::pair<const char*, addon_callback> entries[] = {
        {"values_copy", values_copy},
        {"values_task", values_task},
        {"values_task_log", values_task_log},
    };
    for (const auto& [name, callback] : entries) {
        addon_value function = nullptr;
        addon_value key = nullptr;
        host_api.create_function(env, name, std::strlen(name), callback, nullptr, &function);
        host_api.create_string_utf8(env, name, std::strlen(name), &key);
        host_api.set_property(env, exports, key, function);
    }
    return exports;
}

PROBE_EXPORT void uxp_addon_terminate() {}
