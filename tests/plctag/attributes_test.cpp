// Attribute strings that must be refused at create, before any connection.
#include <gtest/gtest.h>

#include "libplctag.h"

namespace {

// Each attribute string in the table goes to plc_tag_create(), and the returned number is compared
// with the status that the row expects. This shared prefix stops right after "name=", so a row
// appends a tag name and, if it needs one, a further "&key=value". On its own the prefix is a
// string with an empty name, which is one of the rows. A null string and a negative timeout are
// tried after the table.
const std::string kGood = "protocol=ab-eip&gateway=127.0.0.1&path=1,0&plc=ControlLogix&elem_size=1&name=";

// Values just past a limit mark the boundaries: 256 in an address byte, port 70000 against a
// maximum of 65535, index 4294967296, which is 2^32 and does not fit 32 bits, four indexes where
// Logix arrays have at most three dimensions, and a name of 41 characters where Logix allows 40.
TEST(Attributes, BadStringsAreRefusedWithLibplctagsStatus)
{
    struct Case {
        // An owning string, because many rows are built by concatenation with kGood; a plain
        // pointer into such a temporary would dangle once the table is initialised.
        std::string text;
        int expected;
    };
    // The rows written out in full leave out elem_size, while those built on kGood already carry
    // elem_size=1. "T&elem_size=0" therefore gives that key a second time, besides giving it the
    // value zero.
    const Case cases[] = {
        {"", PLCTAG_ERR_BAD_PARAM},
        {"protocol", PLCTAG_ERR_BAD_PARAM},
        {"=ab-eip&gateway=127.0.0.1&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_PARAM},
        {"protocol=modbus-tcp&gateway=127.0.0.1&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_PARAM},
        {"gateway=127.0.0.1&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_PARAM},
        {"protocol=ab-eip&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        // Only a dotted IPv4 address (never a name to look up), with an optional port.
        {"protocol=ab-eip&gateway=plc.example&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        {"protocol=ab-eip&gateway=localhost&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        {"protocol=ab-eip&gateway=10.0.0&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        {"protocol=ab-eip&gateway=127.0.0.256&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        {"protocol=ab-eip&gateway=127.0.0.1.5&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        {"protocol=ab-eip&gateway= 127.0.0.1&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        {"protocol=ab-eip&gateway=127.0.0.1:0&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        {"protocol=ab-eip&gateway=127.0.0.1:70000&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        {"protocol=ab-eip&gateway=127.0.0.1:&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        {"protocol=ab-eip&gateway=0x0A000001&path=1,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_GATEWAY},
        {"protocol=ab-eip&gateway=127.0.0.1&path=1,0&name=T", PLCTAG_ERR_BAD_DEVICE},
        {"protocol=ab-eip&gateway=127.0.0.1&path=1,0&plc=Toaster&name=T", PLCTAG_ERR_BAD_DEVICE},
        {"protocol=ab-eip&gateway=127.0.0.1&path=1,0&plc=plc5&name=T", PLCTAG_ERR_UNSUPPORTED},
        {"protocol=ab-eip&gateway=127.0.0.1&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_PARAM},
        {"protocol=ab-eip&gateway=127.0.0.1&path=1&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_PARAM},
        {"protocol=ab-eip&gateway=127.0.0.1&path=1,x&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_PARAM},
        {"protocol=ab-eip&gateway=127.0.0.1&path=1,0,&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_PARAM},
        {"protocol=ab-eip&gateway=127.0.0.1&path=99,0&plc=ControlLogix&name=T", PLCTAG_ERR_BAD_PARAM},
        {kGood, PLCTAG_ERR_BAD_PARAM},
        {kGood + "T&elem_size=0", PLCTAG_ERR_BAD_PARAM},
        {kGood + "T&elem_count=-1", PLCTAG_ERR_BAD_PARAM},
        {kGood + "T&elem_count=many", PLCTAG_ERR_BAD_PARAM},
        {kGood + "T&elem_count=999999", PLCTAG_ERR_BAD_PARAM},
        {kGood + "T&colour=blue", PLCTAG_ERR_BAD_PARAM},
        {kGood + "T&use_connected_msg=maybe", PLCTAG_ERR_BAD_PARAM},
        // A database value inserted unchanged must not add or override a key.
        {kGood + "T&gateway=127.9.9.9", PLCTAG_ERR_BAD_PARAM},
        {kGood + "T&name=U", PLCTAG_ERR_BAD_PARAM},
        // Names outside Logix tag syntax.
        {kGood + "1abc", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a b", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a;b", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a..b", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a.", PLCTAG_ERR_BAD_PARAM},
        {kGood + ".a", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a[", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a[]", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a[-1]", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a[1,2,3,4]", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a[4294967296]", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a[1]b", PLCTAG_ERR_BAD_PARAM},
        {kGood + "a%00b", PLCTAG_ERR_BAD_PARAM},
        {kGood + "Program:", PLCTAG_ERR_BAD_PARAM},
        {kGood + "x:y", PLCTAG_ERR_BAD_PARAM},
        {kGood + std::string(41, 'a'), PLCTAG_ERR_BAD_PARAM},
    };
    for (const Case& c : cases) {
        // The call returns either a positive handle or a negative status in the same integer, so a
        // string that was wrongly accepted shows up as a mismatch too. EXPECT lets the remaining
        // rows run, and the text printed identifies the row.
        EXPECT_EQ(plc_tag_create(c.text.c_str(), 100), c.expected) << c.text;
    }
    // Null stands outside the table because a std::string cannot be built from a null pointer.
    EXPECT_EQ(plc_tag_create(nullptr, 100), PLCTAG_ERR_BAD_PARAM);
    // The string is complete here, so the negative timeout is the only reason left to refuse it.
    EXPECT_EQ(plc_tag_create((kGood + "T").c_str(), -1), PLCTAG_ERR_BAD_PARAM);
}

}  // namespace
