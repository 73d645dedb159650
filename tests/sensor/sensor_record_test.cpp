// The records' defaults, the serial-number rule, the time-stamp text and the
// connection string: the parts of the database access that need no server.

#include <gtest/gtest.h>

#include "db_handler.h"
#include "plc.h"
#include "sensor.h"
#include "sensor_db.h"

// Checks the parts of the database access that work on plain values: record defaults, serial
// numbers, time-stamp text, the connection string and the masking of secrets. Most tests run a
// table of inputs and expected results through one function. The first test compares a default
// Sensor, as the tag writer uses it, with the one from MakeAdapterSensor: they differ in the MAC
// address and three readings and agree on the other fields checked.
TEST(SensorRecord, TagWriterAndAdapterDefaults)
{
    Sensor t;
    Sensor a = MakeAdapterSensor();
    EXPECT_EQ(t.mac_address, "");
    EXPECT_EQ(a.mac_address, "12:23:32");
    EXPECT_EQ(t.rms, 0.0f);
    EXPECT_EQ(t.rms_velocity, 0.0f);
    EXPECT_EQ(t.temperature_bottom, 0.0f);
    EXPECT_EQ(a.rms, 3.14f);
    EXPECT_EQ(a.rms_velocity, 3.14f);
    EXPECT_EQ(a.temperature_bottom, 3.14f);
    for (const Sensor* s : {&t, &a}) {
        EXPECT_EQ(s->opc_state, '-');
        EXPECT_EQ(s->ble_state, '-');
        EXPECT_EQ(s->plc_state, "-");
        EXPECT_EQ(s->serial_number, "");
        EXPECT_EQ(s->date_t, 0);
        // Differs from the last_idx of 0 in a new PLC, so the two defaults are not equal.
        EXPECT_EQ(s->idx, -1);
        EXPECT_EQ(s->peak, 0.0f);
        EXPECT_EQ(s->flags, 0);
        EXPECT_EQ(s->rssi, 0);
        EXPECT_EQ(s->sensorType, "");
    }
    PLC p;
    EXPECT_EQ(p.mac_address, "");
    EXPECT_EQ(p.ip_address, "");
    EXPECT_EQ(p.last_state, '-');
    EXPECT_EQ(p.last_date_t, 0);
    EXPECT_EQ(p.last_idx, 0);
}

TEST(SensorRecord, SerialNumberNormalisation)
{
    struct Case {
        const char* type;
        const char* serial;
        const char* expected;
    };
    // Breather replaces positions 2 and 9, Lubricator 2, 7 and 14, counted from 0. In
    // "ABCDEFGHIJK" these are C and J, giving "AB_DEFGHI_K". "AB-CDEFGH" ends at position 8, so
    // only position 2 changes; in "AB" even that is past the end.
    const Case cases[] = {
        {"Breather", "AB-CDEFGH-IJ", "AB_CDEFGH_IJ"},
        {"Lubricator", "AB-CDEF-GHIJKL-MN", "AB_CDEF_GHIJKL_MN"},
        {"Breather", "ABCDEFGHIJK", "AB_DEFGHI_K"},  // replaced whatever is there
        {"Performance", "AB-CDEFGH-IJ", "AB-CDEFGH-IJ"},
        {"Vexora", "AB-CDEF-GHIJKL-MN", "AB-CDEF-GHIJKL-MN"},
        {"breather", "AB-CDEFGH-IJ", "AB-CDEFGH-IJ"},  // types compare exactly
        // Too short: only the positions that exist are replaced.
        {"Breather", "AB-CDEFGH-", "AB_CDEFGH_"},
        {"Breather", "AB-CDEFGH", "AB_CDEFGH"},
        {"Breather", "AB-", "AB_"},
        {"Breather", "AB", "AB"},
        {"Breather", "", ""},
        {"Lubricator", "AB-CDEF-GHIJKL-", "AB_CDEF_GHIJKL_"},
        {"Lubricator", "AB-CDEF-GHIJKL", "AB_CDEF_GHIJKL"},
        {"Lubricator", "AB-CDEF", "AB_CDEF"},
        {"Lubricator", "A", "A"},
    };
    for (const Case& c : cases) {
        Sensor s;
        s.sensorType = c.type;
        s.serial_number = c.serial;
        NormaliseSerialNumber(s);
        EXPECT_EQ(s.serial_number, c.expected) << c.type << " " << c.serial;
        // A position just past the end is not the text's: its terminator stays.
        EXPECT_EQ(s.serial_number.c_str()[s.serial_number.size()], '\0') << c.type << " " << c.serial;
    }
}

TEST(SensorRecord, TimestampToStringHasNoLeadingZeros)
{
    struct Case {
        DbTimestamp time;
        const char* expected;
    };
    // Fields are written without padding, so these texts do not sort by time: "2024-3-5" comes
    // after "2024-12-1".
    const Case cases[] = {
        {{2024, 3, 5, 7, 8, 9}, "2024-3-5 7:8:9"},
        {{2025, 12, 31, 23, 59, 5}, "2025-12-31 23:59:5"},
        {{2026, 1, 10, 0, 0, 0}, "2026-1-10 0:0:0"},
        {{2000, 10, 20, 10, 30, 59}, "2000-10-20 10:30:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DbHandler::TimestampToString(c.time), c.expected);
}

TEST(SensorRecord, ConnectStringQuotesEveryValueAndRefusesDoubleQuotes)
{
    // The password holds a space, an equals sign and a single quote, which have to pass unchanged
    // between the double quotes.
    DatabaseSettings s{"127.0.0.1/3050", "/root/apps/kestrel/kestrel_v1.fdb", "SYSDBA",
                       "se cret=x'y"};
    std::string text, error;
    ASSERT_TRUE(sensordb::ConnectString(s, &text, &error));
    EXPECT_EQ(text,
              "service=\"127.0.0.1/3050:/root/apps/kestrel/kestrel_v1.fdb\" user=\"SYSDBA\" "
              "password=\"se cret=x'y\"");

    s.server = "";
    ASSERT_TRUE(sensordb::ConnectString(s, &text, &error));
    // Without a server the colon goes too, leaving the bare path as the service.
    EXPECT_EQ(text.rfind("service=\"/root/apps/kestrel/kestrel_v1.fdb\" ", 0), 0u) << text;

    s.password = "top\"secret";
    // A double quote would end the quoted value early, so the string is refused.
    EXPECT_FALSE(sensordb::ConnectString(s, &text, &error));
    EXPECT_NE(error.find("password"), std::string::npos);
    // "top" is the start of the password: the message may name the setting but not repeat its
    // content.
    EXPECT_EQ(error.find("top"), std::string::npos) << error;
}

TEST(SensorRecord, WithoutSecretMasksEveryOccurrence)
{
    struct Case {
        const char* text;
        const char* secret;
        const char* expected;
    };
    // The search resumes after each match, so "aaa" with "aa" masks the first two letters and
    // leaves one. The inserted mask is not searched again: the three asterisks in "a*b**" become 8
    // after the a and 16 after the b.
    const Case cases[] = {
        {"login of SYSDBA/masterkey failed: masterkey", "masterkey",
         "login of SYSDBA/******** failed: ********"},
        {"no password here", "masterkey", "no password here"},
        {"password=", "", "password="},               // no secret: nothing to mask
        {"aaa", "aa", "********a"},                   // overlapping occurrences
        {"a*b**", "*", "a********b****************"},  // the mask holds the secret
        {"pw", "pw", "********"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sensordb::WithoutSecret(c.text, c.secret), c.expected) << c.text;
}
