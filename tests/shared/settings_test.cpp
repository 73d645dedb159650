/*
 * Covers how a setting gets its value (built-in default, then settings file, then environment, the
 * later one winning) and how the two Load functions check it. The fixture points
 * KESTREL_SETTINGS_FILE at a private file. File content takes effect through settings::Reload,
 * which writeFile calls, whereas the tests set environment variables and load at once without it.
 * A refused value is expected to make the loader return false with an error that names the
 * variable.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "settings.h"

namespace {

/// Points KESTREL_SETTINGS_FILE at a file of its own for one test.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/settings_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        file_ = dir_ + "/gateway.conf";
        setenv("KESTREL_SETTINGS_FILE", file_.c_str(), 1);
        // Clears values inherited from the caller's environment, which would otherwise override
        // both the defaults and the test's file.
        for (const settings::Setting& s : settings::All())
            unsetenv(s.name);
        writeFile("");  // a named file must exist: it starts empty
    }

    void TearDown() override
    {
        // rmdir removes only an empty directory, so the file has to go first.
        unlink(file_.c_str());
        rmdir(dir_.c_str());
        unsetenv("KESTREL_SETTINGS_FILE");
        for (const settings::Setting& s : settings::All())
            unsetenv(s.name);
        settings::Reload();
    }

    void writeFile(const std::string& aText)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Reload reads it.
        std::ofstream(file_) << aText;
        settings::Reload();
    }

    std::string dir_;
    std::string file_;
};

TEST_F(SettingsTest, DefaultsWithoutFileOrEnvironment)
{
    AdapterSettings a;
    std::string error;
    ASSERT_TRUE(LoadAdapterSettings(&a, &error)) << error;
    EXPECT_EQ(a.ip_address, "10.10.10.253");
    EXPECT_EQ(a.network_mask, "255.255.255.0");
    EXPECT_EQ(a.gateway, "0.0.0.1");
    EXPECT_EQ(a.serial_number, 123456789u);
    EXPECT_EQ(a.log_file, "cip_log.txt");
    EXPECT_EQ(a.trace_level, 15);
    EXPECT_EQ(a.database.server, "127.0.0.1");
    EXPECT_EQ(a.database.file, "/root/apps/kestrel/kestrel_v1.fdb");
    EXPECT_EQ(a.database.user, "SYSDBA");
    EXPECT_EQ(a.database.password, "tulipvase");

    TagWriterSettings t;
    ASSERT_TRUE(LoadTagWriterSettings(&t, &error));
    EXPECT_EQ(t.log_file, "/root/apps/kestrel/logs/ethernet_ip_log.txt");
    EXPECT_EQ(t.plc_idle_ms, 5000);
    // The path is reported although the file holds no settings, so it tells which file is in use,
    // not where a value came from.
    EXPECT_EQ(settings::SettingsFilePath(), file_);  // in use, and empty
}

TEST_F(SettingsTest, PlcIdleTimeIsMillisecondsUpToAnHour)
{
    struct Case {
        const char* value;
        int expected;  // -1: refused
    };
    // An hour is 60 * 60 * 1000 = 3600000, the last value accepted. A variable set to an empty
    // string is refused rather than treated as unset, and the twenty-digit number does not fit 64
    // bits, so it must not wrap into the valid range.
    const Case cases[] = {{"0", 0}, {"250", 250}, {"3600000", 3600000}, {"3600001", -1},
                          {"-5", -1}, {"5s", -1}, {"", -1}, {"99999999999999999999", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("TAGPUSHER_PLC_IDLE_MS='") + c.value + "'");
        setenv("TAGPUSHER_PLC_IDLE_MS", c.value, 1);
        TagWriterSettings t;
        std::string error;
        EXPECT_EQ(LoadTagWriterSettings(&t, &error), c.expected >= 0) << error;
        if (c.expected >= 0) {
            EXPECT_EQ(t.plc_idle_ms, c.expected);
        }
        else {
            EXPECT_NE(error.find("TAGPUSHER_PLC_IDLE_MS"), std::string::npos) << error;
        }
        unsetenv("TAGPUSHER_PLC_IDLE_MS");
    }
}

TEST_F(SettingsTest, FileOverridesDefaultAndEnvironmentOverridesFile)
{
    // The file has a comment line, spaces around one equals sign and a quoted value; the results
    // below show that the spaces and quotes are not part of the value.
    writeFile("# comment\nEIP_IP_ADDRESS = 127.0.0.5\nKESTREL_DB_PASSWORD=\"s3cret\"\n"
              "EIP_NETWORK_MASK=255.0.0.0\n");
    setenv("EIP_NETWORK_MASK", "255.255.0.0", 1);
    EXPECT_EQ(settings::Value("EIP_IP_ADDRESS"), "127.0.0.5");
    EXPECT_EQ(settings::Value("KESTREL_DB_PASSWORD"), "s3cret");
    EXPECT_EQ(settings::Value("EIP_NETWORK_MASK"), "255.255.0.0");
    EXPECT_EQ(settings::SettingsFilePath(), file_);
}

TEST_F(SettingsTest, SecretsAreNeverDescribed)
{
    setenv("KESTREL_DB_PASSWORD", "hunter2", 1);
    for (const settings::Setting& s : settings::All()) {
        std::string text = settings::Describe(s);
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
    // The mask is eight asterisks for a seven-character password, so its length does not follow
    // the value.
    EXPECT_EQ(settings::Describe(*settings::Find("KESTREL_DB_PASSWORD")),
              "KESTREL_DB_PASSWORD=********");
}

TEST_F(SettingsTest, TheBuiltInPasswordIsWarnedAboutByNameOnly)
{
    const struct {
        const char* env;   // nullptr: not set
        const char* file;  // the settings file's text
        // Depends on the effective value, not on its source: the built-in password gives a warning
        // even when the environment or the file sets it explicitly.
        bool warned;
    } cases[] = {
        {nullptr, "", true},
        {"tulipvase", "", true},
        {nullptr, "KESTREL_DB_PASSWORD=tulipvase\n", true},
        {nullptr, "KESTREL_DB_PASSWORD=s3cret-of-the-plant\n", false},
        {"s3cret-of-the-plant", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + c.file);
        if (c.env)
            setenv("KESTREL_DB_PASSWORD", c.env, 1);
        else
            unsetenv("KESTREL_DB_PASSWORD");
        writeFile(c.file);
        std::vector<std::string> warnings = settings::DefaultSecretWarnings();
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_NE(warnings[0].find("KESTREL_DB_PASSWORD"), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("should set its own"), std::string::npos) << warnings[0];
            // The warning itself ends up in front of readers, so it must not quote the password.
            EXPECT_EQ(warnings[0].find("tulipvase"), std::string::npos) << warnings[0];
        }
    }
}

TEST_F(SettingsTest, BadSerialNumberIsReported)
{
    // 4294967296 is 2^32, one more than a 32-bit serial number can hold. The 4294967295 below is
    // the largest accepted. Hexadecimal notation is refused as well.
    for (const char* bad : {"", "12x", "-1", "4294967296", "0x10"}) {
        setenv("EIP_SERIAL_NUMBER", bad, 1);
        AdapterSettings a;
        std::string error;
        EXPECT_FALSE(LoadAdapterSettings(&a, &error)) << bad;
        EXPECT_NE(error.find("EIP_SERIAL_NUMBER"), std::string::npos);
    }
    setenv("EIP_SERIAL_NUMBER", "4294967295", 1);
    AdapterSettings a;
    std::string error;
    EXPECT_TRUE(LoadAdapterSettings(&a, &error));
    EXPECT_EQ(a.serial_number, 4294967295u);
    // Decimal, whatever the leading digits.
    setenv("EIP_SERIAL_NUMBER", "0123456789", 1);
    EXPECT_TRUE(LoadAdapterSettings(&a, &error)) << error;
    EXPECT_EQ(a.serial_number, 123456789u);
}

TEST_F(SettingsTest, AddressesAndMaskAreChecked)
{
    struct Case {
        const char* name;
        const char* value;
        bool ok;
    };
    const Case cases[] = {
        {"EIP_IP_ADDRESS", "not.an.address", false},
        {"EIP_IP_ADDRESS", "300.1.1.1", false},
        {"EIP_IP_ADDRESS", "", false},
        {"EIP_IP_ADDRESS", "10.1.1", false},
        {"EIP_IP_ADDRESS", "127.1.1.1 ", false},
        {"EIP_IP_ADDRESS", "127.0.1.10", true},
        {"EIP_NETWORK_MASK", "255.255.255", false},
        {"EIP_NETWORK_MASK", "255.0.255.0", false},
        {"EIP_NETWORK_MASK", "255.255.255.1", false},
        {"EIP_NETWORK_MASK", "mask", false},
        {"EIP_NETWORK_MASK", "", false},
        {"EIP_NETWORK_MASK", "255.255.255.255", true},
        {"EIP_NETWORK_MASK", "255.255.240.0", true},
        {"EIP_NETWORK_MASK", "0.0.0.0", true},
        {"EIP_GATEWAY", "gateway", false},
        {"EIP_GATEWAY", "1.2.3.256", false},
        {"EIP_GATEWAY", "", false},
        {"EIP_GATEWAY", "0.0.0.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "='" + c.value + "'");
        setenv(c.name, c.value, 1);
        AdapterSettings a;
        std::string error;
        EXPECT_EQ(LoadAdapterSettings(&a, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
            // The value is quoted in the message, which makes an empty value or a trailing space
            // visible.
            EXPECT_NE(error.find(std::string("'") + c.value + "'"), std::string::npos) << error;
        }
        // A refused value left in place would make the following cases fail for the wrong
        // variable.
        unsetenv(c.name);
    }
}

// A file named explicitly has to be readable; falling back to the defaults would hide a mistyped
// path. Both loaders report the same text, the one that settings::FileError returns.
TEST_F(SettingsTest, NamedFileThatCannotBeReadIsAnError)
{
    // Missing, and a directory in place of the file.
    for (const std::string& path : {dir_ + "/missing.conf", dir_}) {
        SCOPED_TRACE(path);
        setenv("KESTREL_SETTINGS_FILE", path.c_str(), 1);
        // The fixture has already loaded its own file, so the new path counts only after a reload.
        settings::Reload();
        std::string error;
        AdapterSettings a;
        EXPECT_FALSE(LoadAdapterSettings(&a, &error));
        EXPECT_NE(error.find("KESTREL_SETTINGS_FILE"), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        TagWriterSettings t;
        EXPECT_FALSE(LoadTagWriterSettings(&t, &error));
        EXPECT_EQ(settings::FileError(), error);
    }
}

TEST_F(SettingsTest, UnknownKeyIsWarnedAboutAndIgnored)
{
    // The first key is misspelt with a single D. It must not stop the second line from being read,
    // and the address must keep its default.
    writeFile("EIP_IP_ADRESS=127.0.0.9\nEIP_HOST_NAME=gw7\n");
    std::vector<std::string> warnings = settings::FileWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("EIP_IP_ADRESS"), std::string::npos) << warnings[0];
    // The warning gives file and line as "path:1", counting lines from 1.
    EXPECT_NE(warnings[0].find(file_ + ":1"), std::string::npos) << warnings[0];
    EXPECT_EQ(settings::FileError(), "");
    AdapterSettings a;
    std::string error;
    ASSERT_TRUE(LoadAdapterSettings(&a, &error)) << error;
    EXPECT_EQ(a.ip_address, "10.10.10.253");
    EXPECT_EQ(a.host_name, "gw7");
}

// The four bits are 1, 2, 4 and 8, so each sum from 0 to 15 is a valid level and 16 is the first
// one refused. 5 stands for 1 + 4. Only decimal digits are accepted, so 0x0f fails although its
// value would be in range.
TEST_F(SettingsTest, TraceLevelIsASumOfTheFourTraceBits)
{
    struct Case {
        const char* text;
        int level;  // -1: refused
    } cases[] = {
        {"0", 0}, {"1", 1}, {"15", 15}, {"5", 5},
        {"", -1}, {"16", -1}, {"-1", -1}, {"error", -1}, {"1.5", -1}, {"0x0f", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setenv("EIP_TRACE_LEVEL", c.text, 1);
        AdapterSettings a;
        std::string error;
        EXPECT_EQ(LoadAdapterSettings(&a, &error), c.level >= 0) << error;
        if (c.level >= 0)
            EXPECT_EQ(a.trace_level, c.level);
        else
            EXPECT_NE(error.find("EIP_TRACE_LEVEL"), std::string::npos) << error;
    }
}

}  // namespace
