// Loading the add-on, the registered functions and their handle scopes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "addon/entry.h"
#include "addon/host_api.h"
#include "addon/render.h"
#include "addon/results.h"
#include "tests/addon/addon_fixture.h"
#include "tests/support/test_host.h"

using velmora::testing::Kind;
using velmora::testing::TestHost;

namespace {
// The export names in the order the add-on registers them.
const std::vector<std::string> kNames = {"vl4_init", "vl4_get_version", "vl4_render"};
}

TEST(Registration, RegistersTheThreeFunctionsInOrder) {
    TestHost host;
    const auto addon = velmora::testing::load_addon(VELMORA_ADDON_PATH);
    addon_value exports = host.object();
    EXPECT_EQ(addon.init(host.env(), exports, &host.api()), exports);
    EXPECT_EQ(host.keys(exports), kNames);
    for (const auto& name : kNames) {
        const addon_value f = *host.property(exports, name);
        ASSERT_EQ(host.kind(f), Kind::function) << name;
        EXPECT_EQ(host.string_of(f), name);
    }
    const std::vector<std::string> per_entry = {"create_function", "create_string_utf8",
                                                "set_property"};
    std::vector<std::string> expected;
    // Each of the three entries makes the same three calls in that order, nine calls in all.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), per_entry.begin(), per_entry.end());
    EXPECT_EQ(host.call_names(), expected) << "no scope, no other call while loading";
    // Nothing was reported to the host as an exception.
    EXPECT_FALSE(host.take_thrown().has_value());
}

TEST(Registration, LoadingTwiceRegistersAgainAndNoTableRegistersNothing) {
    TestHost host;
    const auto addon = velmora::testing::load_addon(VELMORA_ADDON_PATH);
    addon_value first = host.object();
    addon_value second = host.object();
    EXPECT_EQ(addon.init(host.env(), first, &host.api()), first);
    EXPECT_EQ(addon.init(host.env(), second, &host.api()), second);
    EXPECT_EQ(host.keys(second), kNames);
    host.clear_log();
    // A host that hands over no table gets nothing back, and nothing is called.
    addon_value third = host.object();
    // With a null api table, init returns null rather than the exports object.
    EXPECT_EQ(addon.init(host.env(), third, nullptr), nullptr);
    EXPECT_TRUE(host.keys(third).empty());
    EXPECT_TRUE(host.calls().empty());
    addon.terminate();
}

TEST(Registration, AFailingCreateFunctionLeavesANullEntry) {
    // Each round makes the failing-th create_function call fail, so entry failing - 1 of kNames is
    // the one set to null.
    for (unsigned failing = 1; failing <= 3; ++failing) {
        TestHost host;
        const auto addon = velmora::testing::load_addon(VELMORA_ADDON_PATH);
        addon_value exports = host.object();
        host.fail_nth("create_function", failing);
        EXPECT_EQ(addon.init(host.env(), exports, &host.api()), exports) << failing;
        EXPECT_EQ(host.keys(exports), kNames) << "every entry still set";
        for (unsigned i = 0; i < 3; ++i) {
            const addon_value f = *host.property(exports, kNames[i]);
            if (i + 1 == failing) {
                EXPECT_EQ(f, nullptr) << kNames[i] << " set with a null value";
            } else {
                EXPECT_EQ(host.kind(f), Kind::function) << kNames[i];
            }
        }
        EXPECT_FALSE(host.take_thrown().has_value());
    }
}

TEST(Registration, AnExceptionStopsTheRegistration) {
    struct Case {
        const char* slot;
        unsigned call;     // which call of the slot throws
        bool standard;     // a std::exception, or something else
        std::size_t kept;  // entries registered before it
    };
    // kept counts the entries finished before the throw: create_string_utf8 #2 falls inside the
    // second entry, so one stays; set_property #3 is the third entry's last call, so two stay.
    const std::vector<Case> cases = {
        {"create_function", 1, true, 0}, {"create_function", 2, true, 1},
        {"create_function", 3, true, 2}, {"create_string_utf8", 2, true, 1},
        {"set_property", 3, true, 2},    {"create_function", 2, false, 1},
    };
    for (const auto& c : cases) {
        TestHost host;
        const auto addon = velmora::testing::load_addon(VELMORA_ADDON_PATH);
        addon_value exports = host.object();
        // n is the slot's call count, compared against c.call to pick the call that throws.
        host.on_call(c.slot, [&c](unsigned n) {
            if (n != c.call) return;
            if (c.standard) throw std::runtime_error("host refused");
            throw 42;
        });
        const std::string label = std::string(c.slot) + " #" + std::to_string(c.call);
        // An exception during registration makes init return null and report the message to the
        // host instead.
        EXPECT_EQ(addon.init(host.env(), exports, &host.api()), nullptr) << label;
        const auto thrown = host.take_thrown();
        ASSERT_TRUE(thrown.has_value()) << label;
        // A non-standard exception can only come from the host; it is reported too,
        // rather than unwinding back through the host's C frames.
        EXPECT_EQ(*thrown, std::string("Error occured while addon initialize : ") +
                               (c.standard ? "host refused" : "unknown exception"))
            << label;
        const auto keys = host.keys(exports);
        EXPECT_EQ(keys, std::vector<std::string>(kNames.begin(), kNames.begin() + c.kept))
            << label << ": entries registered before stay";
    }
}

TEST_F(LoadedAddonTest, InitAndVersionIgnoreTheirArguments) {
    // No arguments, one number, and seven values of mixed kinds, none of which either function may
    // read.
    const std::vector<std::vector<addon_value>> argument_lists = {
        {},
        {host.number(1)},
        {host.string("x"), host.null(), host.object(), host.boolean(false), host.array(),
         host.array_buffer(3), host.number(-1)},
    };
    for (std::size_t i = 0; i < argument_lists.size(); ++i) {
        for (int repeat = 0; repeat < 2; ++repeat) {
            const auto init = call("vl4_init", argument_lists[i]);
            EXPECT_FALSE(init.thrown.has_value());
            EXPECT_EQ(host.describe(init.value), "{success: true}") << i;
            const auto version = call("vl4_get_version", argument_lists[i]);
            EXPECT_FALSE(version.thrown.has_value());
            ASSERT_EQ(host.kind(version.value), Kind::string);
            EXPECT_EQ(host.string_of(version.value), "4.2.14") << i;
        }
    }
    EXPECT_EQ(host.open_scope_count(), 0u) << "every call closed its scope";
    // 3 argument lists × 2 repeats × 2 functions, each call opening one scope: 12.
    EXPECT_EQ(host.scopes_opened(), 12u);
    EXPECT_EQ(host.count("get_cb_info"), 0u) << "neither reads its arguments";
}

TEST_F(LoadedAddonTest, NoScopeRaisesErrorAndCreatesNothing) {
    for (const auto& name : kNames) {
        // The first open_handle_scope fails afresh for each function, because the failure is armed
        // again on every pass of the loop.
        host.fail_nth("open_handle_scope", 1);
        host.clear_log();
        const std::size_t values_before = host.value_count();
        // vl4_render gets valid arguments: it must still stop before reading them.
        const auto args =
            name == "vl4_render"
                ? std::vector<addon_value>{host.array_buffer(3), host.number(1), host.number(1),
                                           host.number(3),       host.number(8), host.object()}
                : std::vector<addon_value>{};
        // The argument values are made by the test itself, so only values made by the call are
        // counted against it.
        const std::size_t made_by_test = host.value_count() - values_before;
        const auto r = call(name, args);
        EXPECT_EQ(r.value, nullptr) << name;
        ASSERT_TRUE(r.thrown.has_value()) << name;
        EXPECT_EQ(*r.thrown, "error") << name;
        // An unchanged difference means the failed call created no value of its own.
        EXPECT_EQ(host.value_count() - values_before, made_by_test) << name << " created a value";
        EXPECT_EQ(host.call_names(), (std::vector<std::string>{"open_handle_scope", "throw_error"}))
            << name << ": no scope closed, nothing else called";
    }
}

// In-process: the builders and the initialised flag of the library linked into the test.
struct InProcess : ::testing::Test {
    TestHost host;
    // Points the library's global host_api at the test host, so the in-process builders call into
    // it.
    void SetUp() override { host_api = host.api(); }
};

TEST_F(InProcess, ResultObjects) {
    EXPECT_EQ(host.describe(make_success_result(host.env())), "{success: true}");
    struct Case {
        std::string message;
    };
    const std::vector<Case> cases = {
        {"Invalid dimensions"}, {""}, {std::string("before\0after", 12)}};
    for (const auto& c : cases) {
        const addon_value r = make_error_result(host.env(), c.message);
        EXPECT_EQ(host.keys(r), (std::vector<std::string>{"success", "error"}));
        EXPECT_FALSE(host.bool_of(*host.property(r, "success")));
        EXPECT_EQ(host.string_of(*host.property(r, "error")), c.message)
            << "the whole message, bytes after a NUL included";
    }
}

TEST_F(InProcess, InitialisedFlag) {
    // initialized is global state that other tests also change, so it is reset first.
    initialized = false;
    addon_terminate();
    EXPECT_FALSE(initialized) << "terminate before any init";
    addon_value exports = host.object();
    ASSERT_EQ(addon_init(host.env(), exports, &host.api()), exports);
    EXPECT_FALSE(initialized) << "loading alone does not initialise";
    const addon_value init = *host.property(exports, "vl4_init");
    host.call(init);
    EXPECT_TRUE(initialized);
    host.call(init);
    EXPECT_TRUE(initialized);
    addon_terminate();
    EXPECT_FALSE(initialized);
    host.call(init);
    EXPECT_TRUE(initialized) << "a later vl4_init sets it again";
    addon_terminate();
}

// The add-on's end only clears the flag: it never waits for a render in progress.
TEST_F(InProcess, TerminateDoesNotWaitForARunningRender) {
    initialized = true;
    // Holding render_mutex on this thread stands for a render in progress while terminate runs on
    // another thread.
    std::unique_lock<std::mutex> render_in_progress(render_mutex);
    auto ended = std::async(std::launch::async, [] { addon_terminate(); });
    // The timed wait turns a terminate that blocks on the lock into a failure instead of a hang.
    const bool returned = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Releasing before ended.wait lets a blocked terminate finish, so neither the wait nor the
    // future's destructor deadlocks.
    render_in_progress.unlock();
    ended.wait();
    EXPECT_TRUE(returned) << "terminate waited for the render lock";
    EXPECT_FALSE(initialized);
}

TEST_F(InProcess, HandleScopeGuardClosesOnEveryWayOut) {
    {
        HandleScopeGuard guard(host.env());
        EXPECT_TRUE(guard.opened());
        EXPECT_EQ(host.open_scope_count(), 1u);
    }
    EXPECT_EQ(host.open_scope_count(), 0u);
    // The guard is destroyed during unwinding, which must close its scope as well.
    try {
        HandleScopeGuard guard(host.env());
        throw std::runtime_error("passing through");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(host.open_scope_count(), 0u);
    // A scope that failed to open reports opened() as false, and its destructor then closes
    // nothing.
    host.fail_nth("open_handle_scope", 1);
    host.clear_log();
    {
        HandleScopeGuard guard(host.env());
        EXPECT_FALSE(guard.opened());
    }
    EXPECT_EQ(host.count("close_handle_scope"), 0u) << "no scope, nothing to close";
}
