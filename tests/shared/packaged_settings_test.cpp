/*
 * Checks the settings file in the source tree's packaging directory against the table that
 * settings::All() returns. One kind of check searches the raw text, so commented lines count too;
 * the other asks settings::Value for what a program would get with this file in use. The fixture
 * selects the file through KESTREL_SETTINGS_FILE, and settings::Reload has to follow a change of
 * that variable.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "settings.h"

namespace {

const std::string kPackagedFile = std::string(KESTREL_SOURCE_DIR) + "/packaging/gateway.conf";

std::string readAll(const std::string& aPath)
{
    std::ifstream in(aPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The settings file that the package installs, read by the programs' own
/// settings code.
class PackagedSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KESTREL_SETTINGS_FILE", kPackagedFile.c_str(), 1);
        // Environment values take precedence over the file, so one left over from the caller's
        // shell would hide what the file says.
        for (const settings::Setting& s : settings::All())
            unsetenv(s.name);
        settings::Reload();
    }
    void TearDown() override
    {
        unsetenv("KESTREL_SETTINGS_FILE");
        settings::Reload();
    }
};

TEST_F(PackagedSettingsTest, ListsEverySettingByName)
{
    const std::string text = readAll(kPackagedFile);
    ASSERT_FALSE(text.empty()) << kPackagedFile;
    for (const settings::Setting& s : settings::All()) {
        EXPECT_NE(text.find(std::string(s.name) + "="), std::string::npos)
            << "packaging/gateway.conf does not list the setting " << s.name
            << " (add a commented line '#" << s.name << "=" << (s.secret ? "" : s.default_value)
            << "')";
    }
}

TEST_F(PackagedSettingsTest, KeepsEveryDefaultButTheLogDirectoryAndTheTraceLevel)
{
    for (const settings::Setting& s : settings::All()) {
        const std::string name = s.name;
        const std::string value = settings::Value(s);
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        if (name == "EIP_LOG_FILE" || name == "TAGPUSHER_LOG_FILE")
            EXPECT_EQ(value.rfind("/var/log/kestrel/", 0), 0u) << name << "=" << value;
        else if (name == "EIP_TRACE_LEVEL")
            EXPECT_EQ(value, "1") << "a service's journal gets error traces only";
        else
            EXPECT_EQ(value, s.default_value) << name;
    }
}

TEST_F(PackagedSettingsTest, NamesNoPassword)
{
    const std::string text = readAll(kPackagedFile);
    for (const settings::Setting& s : settings::All()) {
        // An empty default is skipped because find would report an empty string at position 0 of
        // the text and fail the test.
        if (s.secret && *s.default_value) {
            EXPECT_EQ(text.find(s.default_value), std::string::npos) << s.name;
        }
    }
}

}  // namespace
