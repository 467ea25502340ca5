#pragma once
// Shared by the value and task suites: a test host installed as the add-on's host table
// for the length of one test, and a way to read the bare C strings the helpers throw.

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "addon/host_api.h"
#include "tests/support/test_host.h"

namespace velmora::testing {

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = host_api;
        host_api = host.api();
    }
    void TearDown() override { host_api = saved_; }

    addon_env env() { return host.env(); }

    TestHost host;

private:
    addon_host_api saved_{};
};

// What f throws: the text of a bare C string, "std::exception: <what>" for an exception
// object, "<other>" for anything else, "<nothing>" when it returns.
template <typename F>
std::string thrown_by(F&& f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    } catch (const std::exception& e) {
        return std::string("std::exception: ") + e.what();
    } catch (...) {
        return "<other>";
    }
    return "<nothing>";
}

}  // namespace velmora::testing
