// The add-on's settings table against the parameter block it fills: every key read into a
// field of its own, every field filled by exactly one key, booleans into flags.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "addon/host_api.h"
#include "addon/render.h"
#include "engine/info.h"
#include "tests/support/params_fields.h"
#include "tests/support/setting_fields.h"
#include "tests/support/test_host.h"

using velmora::testing::SettingField;
using velmora::testing::SettingType;
using velmora::testing::TestHost;
using velmora::utils::Params;

TEST(SettingsTable, EveryParamsFieldIsFilledByExactlyOneKey) {
    TestHost host;
    host_api = host.api();
    const std::vector<SettingField> settings = velmora::testing::setting_fields(host);
    const std::size_t field_count = velmora::testing::fields_of(Params{}).size();
    ASSERT_EQ(settings.size(), field_count);

    std::set<std::string> keys;
    std::set<std::size_t> filled;
    for (const SettingField& s : settings) {
        EXPECT_TRUE(keys.insert(s.key).second) << s.key << " is listed twice";
        ASSERT_EQ(s.fields.size(), 1u) << s.key << " changes " << s.fields.size() << " fields";
        EXPECT_TRUE(filled.insert(s.fields[0]).second)
            << s.key << " fills field " << s.fields[0] << ", which another key fills too";
        EXPECT_EQ(s.is_bool, s.type == SettingType::kBool) << s.key;
    }
    EXPECT_EQ(filled.size(), field_count);
}
