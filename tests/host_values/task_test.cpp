/*
 * Checks how Task runs one asynchronous operation on the test host. schedule creates a promise and
 * queues the work step; the work step may store a result and queue a completion, and the
 * completion settles the deferred handle and clears it so the Task can take another operation. The
 * queued work and completions hold their own references to the Task, which the tests watch through
 * weak_ptr, and run_work and run_completions drive the host's two queues by hand. Refusals reach
 * the test as bare C strings read with thrown_by.
 */
#include "host_values/task.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/host_values/host_fixture.h"

namespace velmora::testing {
namespace {

using namespace std::string_literals;

using TaskHost = HostFixture;

TEST_F(TaskHost, OneOperationRunsThroughBothQueuesAndSettlesThroughTheCompletion) {
    std::shared_ptr<Task> task = Task::make();
    // The weak_ptr watches the Task's lifetime without keeping it alive.
    const std::weak_ptr<Task> watch = task;
    std::vector<std::string> steps;

    const addon_value promise = task->schedule(env(), [&](Task& t) {
        steps.push_back("work");
        t.set_result(Value(42.0), true);
        t.schedule_complete([&](Task& t2, addon_env e, addon_deferred d) {
            steps.push_back("complete");
            bool flag = false;
            const Value& result = t2.get_result(flag);
            EXPECT_TRUE(flag);
            host.resolve(d, result.to_host(e));
        });
    });
    // Scheduling makes exactly two host calls, in this order.
    EXPECT_EQ(host.call_names(), (std::vector<std::string>{"create_promise", "queue_work"}));
    EXPECT_EQ(host.promise_state(promise), PromiseState::pending);
    EXPECT_EQ(task->env, env());

    // The queued work keeps the Task alive once its creator lets go.
    task.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(host.run_work(), 1u);
    // The completion's reference is taken before the work's reference is dropped, so the Task
    // outlives the gap between the two queues.
    EXPECT_FALSE(watch.expired());  // the completion's reference was added first
    EXPECT_EQ(host.run_completions(), 1u);
    // Once the completion has run, no reference is left and the Task is freed.
    EXPECT_TRUE(watch.expired());

    EXPECT_EQ(steps, (std::vector<std::string>{"work", "complete"}));
    EXPECT_EQ(host.promise_state(promise), PromiseState::resolved);
    EXPECT_EQ(host.number_of(host.promise_result(promise)), 42.0);
}

TEST_F(TaskHost, ASecondScheduleWhileScheduledIsRefusedAndChangesNothing) {
    auto task = Task::make();
    int first_runs = 0;
    int second_runs = 0;
    (void)task->schedule(env(), [&](Task&) { ++first_runs; });
    const addon_deferred deferred = task->deferred;
    ASSERT_NE(deferred, nullptr);
    host.clear_log();

    TestHost other;
    // The refusal happens before any host call: the other host's env is not adopted, and the first
    // operation's deferred and work step are untouched.
    EXPECT_EQ(thrown_by([&] { task->schedule(other.env(), [&](Task&) { ++second_runs; }); }),
              "Tasks can only be used to schedule one operation");
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(task->deferred, deferred);
    EXPECT_EQ(task->env, env());
    host.run_work();
    EXPECT_EQ(first_runs, 1);
    EXPECT_EQ(second_runs, 0);
}

TEST_F(TaskHost, AfterItsCompletionATaskTakesANewOperation) {
    auto task = Task::make();
    const addon_value first = task->schedule(
        env(), [](Task& t) { t.schedule_complete([](Task&, addon_env, addon_deferred) {}); });
    host.run_work();
    host.run_completions();
    // The completion cleared the handle, which is what lets the next schedule go through.
    EXPECT_EQ(task->deferred, nullptr);

    int runs = 0;
    host.clear_log();
    const addon_value second = task->schedule(env(), [&](Task&) { ++runs; });
    // The new operation gets its own promise.
    EXPECT_NE(second, first);
    EXPECT_NE(task->deferred, nullptr);
    EXPECT_EQ(host.call_names(), (std::vector<std::string>{"create_promise", "queue_work"}));
    EXPECT_EQ(host.run_work(), 1u);
    EXPECT_EQ(runs, 1);
}

TEST_F(TaskHost, StepsThatAreMissingCallNothingButCompletionStillTakesTheHandle) {
    auto task = Task::make();
    (void)task->schedule(env(), nullptr);
    ASSERT_NE(task->deferred, nullptr);
    task->execute();
    task->complete();
    EXPECT_EQ(task->deferred, nullptr);
    EXPECT_FALSE(task->execute_fn);
    EXPECT_FALSE(task->complete_fn);
}

TEST_F(TaskHost, AThrowingWorkStepReachesNobody) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
    };
    const std::vector<Case> cases = {
        {"std::exception", [] { throw std::runtime_error("x"); }},
        {"bare C string", [] { throw "x"; }},
        {"int", [] { throw 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = Task::make();
        (void)task->schedule(env(), [&](Task& t) {
            // The result stored before the throw survives, the one after it never gets stored, and
            // the exception does not leave run_work, whatever the thrown type.
            t.set_result(Value("before"s), true);
            c.thrower();
            t.set_result(Value("after"s), false);
        });
        const addon_deferred deferred = task->deferred;
        EXPECT_EQ(host.run_work(), 1u);
        // The work step is cleared even though it threw.
        EXPECT_FALSE(task->execute_fn);
        bool flag = false;
        EXPECT_EQ(task->get_result(flag).as_string(), "before");
        EXPECT_TRUE(flag);
        EXPECT_EQ(task->deferred, deferred);  // still scheduled until a completion runs
        // This step queued no completion, so the operation is finished here by hand.
        task->complete();
    }
}

TEST_F(TaskHost, AThrowingCompletionStepReachesNobodyAndTheHandleIsTaken) {
    auto task = Task::make();
    (void)task->schedule(env(), [](Task& t) {
        t.schedule_complete([](Task&, addon_env, addon_deferred) { throw "x"; });
    });
    host.run_work();
    EXPECT_EQ(host.run_completions(), 1u);
    // A thrown completion still ends the operation: the handle and the completion step are both
    // cleared.
    EXPECT_EQ(task->deferred, nullptr);
    EXPECT_FALSE(task->complete_fn);
}

TEST_F(TaskHost, TwoCompletionsQueuedRunTheLatestStepOnce) {
    auto task = Task::make();
    std::vector<std::string> ran;
    std::vector<addon_deferred> handles;
    (void)task->schedule(env(), nullptr);
    const addon_deferred deferred = task->deferred;
    // The second schedule_complete replaces the first step, yet both queue entries run. Only the
    // stored step, the second, runs, once, with the deferred handed out by schedule; the other
    // entry finds nothing to run.
    task->schedule_complete([&](Task&, addon_env, addon_deferred d) {
        ran.push_back("first");
        handles.push_back(d);
    });
    task->schedule_complete([&](Task&, addon_env e, addon_deferred d) {
        ran.push_back("second");
        handles.push_back(d);
        EXPECT_EQ(e, env());
    });
    EXPECT_EQ(host.pending_completions(), 2u);
    EXPECT_EQ(host.run_completions(), 2u);
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
    EXPECT_EQ(handles, std::vector<addon_deferred>{deferred});
}

TEST_F(TaskHost, StepsMayStoreNewStepsInTheirOwnTask) {
    auto task = Task::make();
    int inner_runs = 0;
    (void)task->schedule(env(), [&](Task& t) { t.execute_fn = [&](Task&) { ++inner_runs; }; });
    host.run_work();
    EXPECT_EQ(inner_runs, 0);
    task->execute();
    task->execute();
    EXPECT_EQ(inner_runs, 1);
}

TEST(Task, ResultsAreReplacedWholeAndMissingOnesRefused) {
    auto task = Task::make();
    bool flag = true;
    EXPECT_EQ(thrown_by([&] { (void)task->get_result(flag); }), "No result was set");
    // flag is written before the throw, so a caller sees false even when it catches the refusal.
    EXPECT_FALSE(flag);  // written before the refusal

    Value first(Value::Kind::array);
    first.as_array().emplace_back("kept"s);
    task->set_result(std::move(first), true);
    EXPECT_EQ(task->get_result(flag).as_array().at(0).as_string(), "kept");
    EXPECT_TRUE(flag);

    // The new value may come out of the old one: it is taken before the old one is freed.
    task->set_result(std::move(task->get_result(flag).as_array().at(0)), false);
    EXPECT_EQ(task->get_result(flag).as_string(), "kept");
    EXPECT_FALSE(flag);
}

TEST_F(TaskHost, AFailedPromiseLeavesTheTaskIdleWithTheStepStored) {
    auto task = Task::make();
    // Every create_promise call fails from here on, and schedule throws that failure's text.
    host.fail_always("create_promise");
    int runs = 0;
    EXPECT_EQ(thrown_by([&] { task->schedule(env(), [&](Task&) { ++runs; }); }), "error");
    EXPECT_EQ(task->deferred, nullptr);
    EXPECT_EQ(task->env, nullptr);
    EXPECT_EQ(host.pending_work(), 0u);
    // The step is stored before the promise is made and stays after the failure, so it can still
    // run by hand.
    ASSERT_TRUE(task->execute_fn);
    task->execute();
    EXPECT_EQ(runs, 1);
    // A use count of 1 shows the failed schedule left no queue reference behind.
    EXPECT_EQ(task.use_count(), 1);  // no queue reference was left behind
}

TEST(Task, ReleasingNullDoesNothing) { release_task(nullptr); }

TEST_F(TaskHost, DroppingAScheduledTaskLeavesItsPromiseAlone) {
    auto task = Task::make();
    const std::weak_ptr<Task> watch = task;
    const addon_value promise = task->schedule(env(), [](Task&) {});
    task.reset();
    EXPECT_FALSE(watch.expired());
    host.run_work();  // the work step queues no completion: its release is the last one
    EXPECT_TRUE(watch.expired());
    // Dropping the Task neither settles nor rejects its promise.
    EXPECT_EQ(host.promise_state(promise), PromiseState::pending);
    EXPECT_EQ(host.count("queue_completion"), 0u);
}

TEST(Task, AHostThatShutsDownReleasesQueuedTasksUnrun) {
    std::weak_ptr<Task> watch;
    // This plain TEST has no HostFixture, so it saves and restores host_api itself.
    const addon_host_api saved = host_api;
    {
        TestHost host;
        host_api = host.api();
        auto task = Task::make();
        watch = task;
        (void)task->schedule(host.env(), [](Task&) { FAIL() << "never runs"; });
        task->schedule_complete([](Task&, addon_env, addon_deferred) { FAIL() << "never runs"; });
    }
    host_api = saved;
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace velmora::testing
