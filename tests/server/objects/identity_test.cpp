// The Identity object over the wire: its attributes, the services it does
// and does not offer, and the Reset types with their application hooks.

#include <string>

#include "device_fixture.h"

namespace {

const int kIdentity = 0x01;

// The bare characters, without a count byte or terminator; callers add the count where the wire
// format has one.
Bytes Text(const std::string& aText)
{
    return Bytes(aText.begin(), aText.end());
}

TEST_F(DeviceStack, IdentityAttributes)
{
    // The count byte of the SHORT_STRING, equal to the 16 characters that follow.
    Bytes name = {16};
    Bytes chars = Text("tidewater beacon");
    name.insert(name.end(), chars.begin(), chars.end());

    struct Case {
        int attribute;
        Bytes expected;
    } cases[] = {
        {1, {0x60, 0xEA}},              // vendor id 60000
        {2, {0x0C, 0x00}},              // device type 12
        {3, {0xE9, 0xFD}},              // product code 65001
        {4, {0x01, 0x02}},              // revision 1.2
        {5, {0x00, 0x00}},              // status
        {6, {0x15, 0xCD, 0x5B, 0x07}},  // serial number 123456789
        {7, name},                      // SHORT_STRING, no pad byte
    };
    for (const Case& c : cases) {
        CipReply r = scanner->Get(kIdentity, 1, c.attribute);
        ASSERT_TRUE(r.received) << "attribute " << c.attribute;
        // A reply carries the request's service code with the top bit set: 0x0E for
        // Get_Attribute_Single becomes 0x8E.
        EXPECT_EQ(r.reply_service, 0x8E);
        EXPECT_EQ(r.general_status, 0) << "attribute " << c.attribute;
        EXPECT_EQ(r.data, c.expected) << "attribute " << c.attribute << ": " << Hex(r.data);
    }

    CipReply state = scanner->Get(kIdentity, 1, 8);
    EXPECT_EQ(state.general_status, 0x14) << "there is no state attribute";
    EXPECT_TRUE(state.data.empty());
}

TEST_F(DeviceStack, IdentityServicesOfInstanceAndClass)
{
    CipReply set = scanner->Set(kIdentity, 1, 1, {0x01, 0x00});
    EXPECT_EQ(set.reply_service, 0x90);
    EXPECT_EQ(set.general_status, 0x08) << "no Set_Attribute_Single on the instance";
    // Reading the vendor id back shows that the refused write changed nothing.
    EXPECT_EQ(scanner->Get(kIdentity, 1, 1).data, Bytes({0x60, 0xEA}));

    // Get_Attribute_All: attributes 1 to 7 in order, as identity readers expect them.
    CipReply all = scanner->GetAll(kIdentity, 1);
    EXPECT_EQ(all.reply_service, 0x81);
    EXPECT_EQ(all.general_status, 0);
    // The values follow each other without padding or separators: 14 bytes of numbers, then the
    // count byte and the name, 31 bytes in all.
    Bytes expected = {0x60, 0xEA, 0x0C, 0x00, 0xE9, 0xFD, 0x01, 0x02, 0x00, 0x00, 0x15, 0xCD, 0x5B, 0x07, 16};
    Bytes name = Text("tidewater beacon");
    expected.insert(expected.end(), name.begin(), name.end());
    EXPECT_EQ(all.data, expected) << Hex(all.data);

    // Instance 0 addresses the class itself.
    CipReply cls = scanner->GetAll(kIdentity, 0);
    EXPECT_EQ(cls.general_status, 0);
    // revision 1, largest instance 1, largest class attribute 7, largest instance attribute 7
    EXPECT_EQ(cls.data, Bytes({0x01, 0x00, 0x01, 0x00, 0x07, 0x00, 0x07, 0x00})) << Hex(cls.data);

    EXPECT_EQ(scanner->Get(kIdentity, 2, 1).general_status, 0x05) << "only instance 1 exists";
}

// Types 0 to 2 and an empty request reach exactly one hook and are answered with 0x10. Unknown
// types, and data longer than one byte, get 0x20 and reach no hook. An empty request counts as
// type 0.
TEST_F(DeviceStack, IdentityResetTypes)
{
    struct Case {
        const char* what;
        Bytes data;
        int status;
        int reset_device;
        int reset_to_initial;
        bool also_comm_params;
    } cases[] = {
        {"no data", {}, 0x10, 1, 0, false},
        {"type 0", {0}, 0x10, 1, 0, false},
        {"type 1", {1}, 0x10, 0, 1, true},
        {"type 2", {2}, 0x10, 0, 1, false},
        {"type 3", {3}, 0x20, 0, 0, false},
        {"type 255", {255}, 0x20, 0, 0, false},
        {"two bytes", {1, 0}, 0x20, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the counts below belong to this request alone.
        g_hooks = HookLog();
        CipReply r = scanner->Request(0x05, LogicalPath(kIdentity, 1), c.data);
        ASSERT_TRUE(r.received) << c.what;
        EXPECT_EQ(r.reply_service, 0x85) << c.what;
        EXPECT_EQ(r.general_status, c.status) << c.what;
        EXPECT_TRUE(r.data.empty()) << c.what;
        EXPECT_EQ(g_hooks.reset_device, c.reset_device) << c.what;
        EXPECT_EQ(g_hooks.reset_to_initial, c.reset_to_initial) << c.what;
        // The flag means something only if the hook ran. Type 1 passes true and type 2 false,
        // which is all that tells the two apart here.
        if (c.reset_to_initial) {
            EXPECT_EQ(g_hooks.last_also_comm_params, c.also_comm_params) << c.what;
        }
    }

    // The device keeps answering after a reset.
    EXPECT_EQ(scanner->Get(kIdentity, 1, 6).data, Bytes({0x15, 0xCD, 0x5B, 0x07}));
}

// On the class, a Reset without data succeeds and one with a type byte is refused.
TEST_F(DeviceStack, ClassLevelResetAndClassAttributes)
{
    EXPECT_EQ(scanner->Request(0x05, LogicalPath(kIdentity, 0)).general_status, 0);
    EXPECT_EQ(scanner->Request(0x05, LogicalPath(kIdentity, 0), {1}).general_status, 0x20);
    // SetUp cleared the counts, so the sum covers both requests above.
    EXPECT_EQ(g_hooks.reset_device + g_hooks.reset_to_initial, 0) << "the class Reset calls no hook";
    // 0xC6 is binary 1100 0110, so bits 1, 2, 6 and 7 are set and bit 3 is not. Those four are
    // also the attributes that Get_Attribute_All returns for the class.
    EXPECT_EQ(scanner->Get(kIdentity, 0, 3).general_status, 0x14) << "class attribute 3 not in mask 0xC6";
}

}  // namespace
