#pragma once
// Tests that load the built add-on as a host does: dlopen, then uxp_addon_init with a
// fresh test host and exports object per test.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_host.h"

#ifndef VELMORA_ADDON_PATH
#error "VELMORA_ADDON_PATH must name the built Velmora4.uxpaddon"
#endif

struct LoadedAddonTest : ::testing::Test {
    velmora::testing::TestHost host;
    velmora::testing::LoadedAddon addon = velmora::testing::load_addon(VELMORA_ADDON_PATH);
    addon_value exports = nullptr;

    void SetUp() override {
        exports = host.object();
        ASSERT_EQ(addon.init(host.env(), exports, &host.api()), exports);
        host.clear_log();
    }

    addon_value function(std::string_view name) const {
        const auto f = host.property(exports, name);
        return f ? *f : nullptr;
    }

    velmora::testing::CallResult call(std::string_view name,
                                      const std::vector<addon_value>& args = {}) {
        return host.call(function(name), args);
    }

    // The six render arguments; params is an object of the given settings.
    std::vector<addon_value> render_args(
        const std::vector<std::uint8_t>& pixels, double width, double height, double channels,
        double bit_depth, const std::vector<std::pair<std::string, addon_value>>& settings = {}) {
        addon_value params = host.object();
        for (const auto& [key, value] : settings) host.set(params, key, value);
        return {host.array_buffer(pixels), host.number(width),     host.number(height),
                host.number(channels),     host.number(bit_depth), params};
    }

    // The text of an error result, or "<not an error result: ...>".
    std::string error_of(addon_value result) const {
        const auto keys = host.keys(result);
        if (keys != std::vector<std::string>{"success", "error"} ||
            host.bool_of(*host.property(result, "success"))) {
            return "<not an error result: " + host.describe(result) + ">";
        }
        return host.string_of(*host.property(result, "error"));
    }
};
