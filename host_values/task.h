#pragma once
// One asynchronous operation carried through the host's queues: a promise, a work step on
// the work queue, a completion step on the completion queue that receives the promise's
// deferred handle. The Task never settles the promise itself. Failures are thrown as bare
// C strings (const char*).

#include <functional>
#include <memory>

#include "addon/host_api.h"
#include "host_values/value.h"

class Task : public std::enable_shared_from_this<Task> {
public:
    using ExecuteFunction = std::function<void(Task&)>;
    using CompleteFunction = std::function<void(Task&, addon_env, addon_deferred)>;

    static std::shared_ptr<Task> make();

    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    // Members go in reverse order of declaration: the result, the completion step, the
    // work step, then the weak self-reference of the base. The deferred handle is left
    // alone: a Task dropped while scheduled leaves its promise unsettled.
    ~Task() = default;

    // Creates a promise, stores a copy of the step and queues it on the work queue.
    // Throws "Tasks can only be used to schedule one operation" while a promise is
    // outstanding, and "error" when the promise cannot be created.
    addon_value schedule(addon_env env, const ExecuteFunction& step);
    // Stores a copy of the step and queues one completion on the environment of the last
    // schedule. Each call queues one more.
    void schedule_complete(const CompleteFunction& step);

    // Each moves its step out before running it, so a stored step runs at most once and
    // may store a new one in its own Task.
    void execute();
    void complete();

    void set_result(Value&& value, bool flag);
    // Writes the stored flag, then returns the stored value or throws "No result was set".
    Value& get_result(bool& flag);

    ExecuteFunction execute_fn;
    CompleteFunction complete_fn;
    addon_deferred deferred = nullptr;  // non-null while an operation is outstanding
    std::unique_ptr<Value> result;
    bool result_flag = false;
    addon_env env = nullptr;

private:
    Task() = default;
};

// The three functions handed to the host's queues. data is a queue reference: a
// separately allocated std::shared_ptr<Task> that keeps the Task alive until the host
// calls release_task for that item. No exception of a step reaches the host.
void run_execute(void* data);
void run_complete(void* data);
void release_task(void* data);
