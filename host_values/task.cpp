/*
 * Carries one asynchronous operation through the host's work and completion queues. schedule
 * creates the promise and queues execute. The work step can set a result and call
 * schedule_complete, which queues complete with the stored deferred handle. Each queued item owns
 * a heap-held shared_ptr to the Task, so the Task stays alive until release_task deletes that
 * pointer.
 */
#include "host_values/task.h"

#include <utility>

namespace {

constexpr const char* kOneOperation = "Tasks can only be used to schedule one operation";
constexpr const char* kNoResult = "No result was set";
constexpr const char* kError = "error";

}  // namespace

std::shared_ptr<Task> Task::make() { return std::shared_ptr<Task>(new Task()); }

addon_value Task::schedule(addon_env env_in, const ExecuteFunction& step) {
    // Deferred stays non-null until complete takes it, so a second schedule before the completion
    // has run is refused.
    if (deferred != nullptr) {
        throw kOneOperation;
    }
    execute_fn = step;
    // The queue reference is made before the promise so that running out of memory
    // cannot leave a promise created with no work queued for it.
    auto reference = std::make_unique<std::shared_ptr<Task>>(shared_from_this());
    addon_deferred created = nullptr;
    addon_value promise = nullptr;
    if (host_api.create_promise(env_in, &created, &promise) != addon_ok) {
        throw kError;  // whatever a failing host wrote, the Task stays idle
    }
    deferred = created;
    env = env_in;
    // Ownership of the reference passes to the host here. Before this, the unique_ptr frees it on
    // any throw.
    host_api.queue_work(env_in, run_execute, reference.release(), release_task);
    return promise;
}

void Task::schedule_complete(const CompleteFunction& step) {
    complete_fn = step;
    auto reference = std::make_unique<std::shared_ptr<Task>>(shared_from_this());
    host_api.queue_completion(env, run_complete, reference.release(), release_task);
}

void Task::execute() {
    ExecuteFunction step = std::exchange(execute_fn, nullptr);
    if (step) {
        step(*this);
    }
}

void Task::complete() {
    CompleteFunction step = std::exchange(complete_fn, nullptr);
    // Deferred is taken before the step runs, so the operation counts as finished and schedule may
    // be called again even if the step throws.
    addon_deferred taken = std::exchange(deferred, nullptr);
    if (step) {
        step(*this, env, taken);
    }
}

void Task::set_result(Value&& value, bool flag) {
    auto fresh = std::make_unique<Value>(std::move(value));
    result = std::move(fresh);
    result_flag = flag;
}

Value& Task::get_result(bool& flag) {
    flag = result_flag;
    if (!result) {
        throw kNoResult;
    }
    return *result;
}

void run_execute(void* data) {
    if (data == nullptr) {
        return;
    }
    try {
        (*static_cast<std::shared_ptr<Task>*>(data))->execute();
    } catch (...) {
    }
}

void run_complete(void* data) {
    if (data == nullptr) {
        return;
    }
    try {
        (*static_cast<std::shared_ptr<Task>*>(data))->complete();
    } catch (...) {
    }
}

void release_task(void* data) { delete static_cast<std::shared_ptr<Task>*>(data); }
