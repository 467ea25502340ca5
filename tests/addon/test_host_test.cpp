// The stand-in host itself: the behaviours the add-on's tests rely on.
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using velmora::testing::CallResult;
using velmora::testing::Kind;
using velmora::testing::PromiseState;
using velmora::testing::TestHost;

namespace {
// Returns nullptr without reading its arguments; it exists only so that create_function below has
// a valid callback pointer to receive while its hook throws.
addon_value no_op(addon_env, addon_callback_info) { return nullptr; }
}  // namespace

// Reads the pointer stored in the table's fourth pointer-sized position (index 3) and calls it as
// a one-argument slot. That slot must return a non-ok status and be logged under the name
// "slot_3".
TEST(TestHost, UnusedSlotsFailAndAreLogged) {
    TestHost host;
    using Unused = addon_status (*)(addon_env);
    Unused slot3;
    // memcpy copies the raw pointer bytes out of the table at byte offset 3 × sizeof(void*),
    // rather than naming a member.
    std::memcpy(&slot3, reinterpret_cast<const unsigned char*>(&host.api()) + 3 * sizeof(void*),
                sizeof slot3);
    EXPECT_NE(slot3(host.env()), addon_ok);
    // The log holds exactly this one entry, so host.env() and host.api() are not recorded as
    // calls.
    EXPECT_EQ(host.call_names(), std::vector<std::string>{"slot_3"});
}

TEST(TestHost, FailureInjectionCountsFromNow) {
    TestHost host;
    const auto& api = host.api();
    addon_value v = nullptr;
    ASSERT_EQ(api.create_object(host.env(), &v), addon_ok);
    // The count starts here, not at construction: the create_object call above is not counted, so
    // of the next three calls the second is the one that fails.
    host.fail_nth("create_object", 2);
    std::vector<addon_status> statuses;
    for (int i = 0; i < 3; ++i) {
        addon_value out = nullptr;
        statuses.push_back(api.create_object(host.env(), &out));
        // Ties the status to the output: a success writes a non-null value, and an injected
        // failure leaves out at nullptr.
        EXPECT_EQ(out == nullptr, statuses.back() != addon_ok) << "a failing slot writes nothing";
    }
    // The injected failure returns status 1; the calls on either side of it succeed.
    EXPECT_EQ(statuses, (std::vector<addon_status>{addon_ok, 1, addon_ok}));

    // fail_always keeps failing every call to the slot, as the two checks show, until
    // clear_failures removes it.
    host.fail_always("get_boolean");
    EXPECT_NE(api.get_boolean(host.env(), true, &v), addon_ok);
    EXPECT_NE(api.get_boolean(host.env(), true, &v), addon_ok);
    host.clear_failures();
    EXPECT_EQ(api.get_boolean(host.env(), true, &v), addon_ok);

    // The hook runs inside the slot, and its exception passes through api.create_function to the
    // caller rather than becoming a status.
    host.on_call("create_function", [](unsigned) { throw std::runtime_error("boom"); });
    EXPECT_THROW(api.create_function(host.env(), "f", 1, no_op, nullptr, &v), std::runtime_error);
    // An unknown slot name throws instead of being ignored, so a misspelt name cannot set up a
    // failure that never fires.
    EXPECT_THROW(host.fail_always("no_such_slot"), std::invalid_argument);
}

TEST(TestHost, StringsScopesAndProperties) {
    TestHost host;
    const auto& api = host.api();
    addon_env env = host.env();

    addon_handle_scope scope = nullptr;
    ASSERT_EQ(api.open_handle_scope(env, &scope), addon_ok);
    EXPECT_EQ(host.open_scope_count(), 1u);
    addon_value s = nullptr;
    // The explicit length 5 keeps the embedded NUL and the two bytes after it; string_of later
    // returns all five bytes.
    ASSERT_EQ(api.create_string_utf8(env, "ab\0cd", 5, &s), addon_ok);
    ASSERT_EQ(api.close_handle_scope(env, scope), addon_ok);
    EXPECT_EQ(host.open_scope_count(), 0u);
    // The scope handle is already closed, so the second close must fail.
    EXPECT_NE(api.close_handle_scope(env, scope), addon_ok) << "closing twice";
    EXPECT_EQ(host.string_of(s), std::string("ab\0cd", 5)) << "values outlive their scope";

    std::size_t length = 0;
    // A null buffer of size 0 asks only for the length: 5 bytes, with no terminator counted.
    ASSERT_EQ(api.get_value_string_utf8(env, s, nullptr, 0, &length), addon_ok);
    EXPECT_EQ(length, 5u);
    char buf[4] = {'x', 'x', 'x', 'x'};
    // A buffer of 3 holds 2 bytes plus the terminator, so length reports the 2 bytes copied and
    // buf[2] becomes '\0'.
    ASSERT_EQ(api.get_value_string_utf8(env, s, buf, 3, &length), addon_ok);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buf[2], '\0');

    // The keys are added "b" first, so the names must come back in insertion order rather than
    // sorted.
    addon_value o = host.object({{"b", host.number(1)}, {"a", host.boolean(true)}});
    addon_value names = nullptr;
    ASSERT_EQ(api.get_property_names(env, o, &names), addon_ok);
    std::vector<std::string> got;
    for (addon_value n : host.elements(names)) got.push_back(host.string_of(n));
    EXPECT_EQ(got, (std::vector<std::string>{"b", "a"}));
    addon_value missing = nullptr;
    // Asking for a key that is not there still succeeds and gives a value of kind null.
    ASSERT_EQ(api.get_property(env, o, host.string("zz"), &missing), addon_ok);
    EXPECT_EQ(host.kind(missing), Kind::null);
    // t starts at -1 so that a type_of that wrote nothing could not pass as addon_object.
    addon_valuetype t = -1;
    ASSERT_EQ(api.type_of(env, host.array(), &t), addon_ok);
    EXPECT_NE(t, addon_object) << "arrays go through is_array";
    // Only the get_property call is listed under "get_property", with its key "zz" as the detail;
    // get_property_names above is logged under its own name.
    EXPECT_EQ(host.details("get_property"), std::vector<std::string>{"zz"});
}

// The callback is a plain function pointer and cannot capture anything, so it reaches the host's
// table through the static field, which each test must set before calling.
struct CallFixture : ::testing::Test {
    static const addon_host_api* table;
    static addon_value callback(addon_env env, addon_callback_info info) {
        // argc goes in as the capacity of argv (3) and comes back as the number of arguments
        // actually passed.
        std::size_t argc = 3;
        addon_value argv[3] = {nullptr, nullptr, nullptr};
        void* data = nullptr;
        if (table->get_cb_info(env, info, &argc, argv, nullptr, &data) != addon_ok) return nullptr;
        // Raising the error does not end the callback: it still returns a value, and host.call
        // reports both the value and the thrown message.
        table->throw_error(env, nullptr, "raised");
        addon_value count = nullptr;
        table->create_int32(env, static_cast<std::int32_t>(argc), &count);
        // Returns the second argument when one was passed, otherwise the argument count. With no
        // arguments argv[1] stays nullptr and the count 0 is returned.
        return argv[1] != nullptr ? argv[1] : count;
    }
};
const addon_host_api* CallFixture::table = nullptr;

TEST_F(CallFixture, CallPassesArgumentsAndReportsThrow) {
    TestHost host;
    table = &host.api();
    addon_value f = host.function("f", callback);
    const CallResult r = host.call(f, {host.number(1), host.string("second")});
    EXPECT_EQ(host.string_of(r.value), "second");
    ASSERT_TRUE(r.thrown.has_value());
    EXPECT_EQ(*r.thrown, "raised");
    // Called with no arguments, so argc comes back 0 and the result is the number 0.
    const CallResult none = host.call(f);
    EXPECT_EQ(host.number_of(none.value), 0.0);
}

namespace {
// work and finalize receive only a void* and are given nullptr, so their effects are recorded in
// these globals.
int ran = 0;
int finalized = 0;
void work(void*) { ++ran; }
void finalize(void*) { ++finalized; }
}  // namespace

TEST(TestHost, QueuesRunOnlyWhenDrainedAndPromisesSettle) {
    // Reset at the start because the globals outlive any one run of the test, for example under
    // --gtest_repeat.
    ran = finalized = 0;
    {
        TestHost host;
        const auto& api = host.api();
        ASSERT_EQ(api.queue_work(host.env(), work, nullptr, finalize), addon_ok);
        ASSERT_EQ(api.queue_completion(host.env(), work, nullptr, finalize), addon_ok);
        EXPECT_EQ(ran, 0);
        // run_work drains only the work queue and returns how many items ran (1). It finalises the
        // item after running it, while the completion stays queued.
        EXPECT_EQ(host.run_work(), 1u);
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(finalized, 1);
        EXPECT_EQ(host.pending_completions(), 1u);

        addon_deferred d = nullptr;
        addon_value p = nullptr;
        ASSERT_EQ(api.create_promise(host.env(), &d, &p), addon_ok);
        EXPECT_EQ(host.promise_state(p), PromiseState::pending);
        // The first settle of a deferred returns true; the reject after it returns false and
        // leaves the state resolved.
        EXPECT_TRUE(host.resolve(d, host.number(5)));
        EXPECT_FALSE(host.reject(d, host.null())) << "a deferred settles once";
        EXPECT_EQ(host.promise_state(p), PromiseState::resolved);
    }
    // Leaving the block destroys the host with the completion still queued: its work never runs,
    // but its finaliser does, raising finalized from 1 to 2.
    EXPECT_EQ(ran, 1) << "the host's destruction runs no queued item";
    EXPECT_EQ(finalized, 2) << "but finalises it";
}
