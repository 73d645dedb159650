// The Assembly object: explicit reads and writes of the application's six
// assemblies over the wire, creation, and the storing of consumed I/O data.

#include <string.h>

#include "cipassembly.h"
#include "cipclass.h"
#include "device_fixture.h"
#include "tessel_api.h"

namespace {

// Serves both as the class id in request paths over the wire and as the key for GetCipClass, where
// a test looks at the instance inside the stack itself.
const int kAssembly = 0x04;

// The reply is compared with the application's own array, so the test shows that the read delivers
// live memory.
TEST_F(DeviceStack, InputAssemblyIsReadWhole)
{
    CipReply data = scanner->Get(kAssembly, 100, 3);
    ASSERT_TRUE(data.received);
    EXPECT_EQ(data.general_status, 0);
    ASSERT_EQ(data.data.size(), 480u);
    EXPECT_EQ(memcmp(data.data.data(), g_assembly_data064, 480), 0);
    EXPECT_EQ(g_hooks.before_send, 1) << "the application is told before the data is read out";
    EXPECT_EQ(g_hooks.last_instance, 100);

    CipReply size = scanner->Get(kAssembly, 100, 4);
    EXPECT_EQ(size.general_status, 0);
    // The size comes as two bytes, low byte first: 0xE0 + 0x01 * 256 = 224 + 256 = 480.
    EXPECT_EQ(size.data, Bytes({0xE0, 0x01}));
    EXPECT_EQ(scanner->Get(kAssembly, 151, 4).data, Bytes({0x04, 0x00}));
}

TEST_F(DeviceStack, EmptyAssembly)
{
    // An assembly of length zero still answers a read with success, but there is no data to
    // refresh, so the before-send hook must not run.
    CipReply get = scanner->Get(kAssembly, 153, 3);
    EXPECT_EQ(get.general_status, 0);
    EXPECT_TRUE(get.data.empty());
    EXPECT_EQ(g_hooks.before_send, 0);
    EXPECT_EQ(scanner->Get(kAssembly, 153, 4).data, Bytes({0x00, 0x00}));

    // Zero bytes match the size exactly and are accepted; a single byte is already too much, hence
    // 0x15.
    CipReply set = scanner->Set(kAssembly, 153, 3, {});
    EXPECT_EQ(set.general_status, 0);
    EXPECT_EQ(g_hooks.after_received, 0) << "nothing to store, no hook";
    EXPECT_EQ(scanner->Set(kAssembly, 153, 3, {1}).general_status, 0x15);
}

TEST_F(DeviceStack, AssemblySetMustMatchTheSize)
{
    // A known pattern goes in first, so that even a partly stored refused write would show in the
    // comparison.
    const uint8_t before[4] = {0x11, 0x22, 0x33, 0x44};
    memcpy(g_assembly_data097, before, 4);

    // The buffer holds 4 bytes: 3 or 0 are too few (0x13), 5 are too many (0x15).
    struct Case {
        Bytes data;
        int status;
    } refused[] = {
        {{1, 2, 3}, 0x13},
        {{1, 2, 3, 4, 5}, 0x15},
        {{}, 0x13},
    };
    for (const Case& c : refused) {
        CipReply r = scanner->Set(kAssembly, 151, 3, c.data);
        // The reply service is the request's 0x10 with the reply bit 0x80 set, also when the
        // request is refused.
        EXPECT_EQ(r.reply_service, 0x90);
        EXPECT_EQ(r.general_status, c.status) << Hex(c.data);
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(memcmp(g_assembly_data097, before, 4), 0) << "refused data is not stored";
    }
    EXPECT_EQ(g_hooks.after_received, 0);

    CipReply ok = scanner->Set(kAssembly, 151, 3, {0xA1, 0xB2, 0xC3, 0xD4});
    EXPECT_EQ(ok.general_status, 0);
    EXPECT_TRUE(ok.data.empty());
    EXPECT_EQ(Bytes(g_assembly_data097, g_assembly_data097 + 4), Bytes({0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(g_hooks.after_received, 1);
    EXPECT_EQ(g_hooks.last_instance, 151);
    // An explicit write carries no run or idle state, unlike the I/O data further down, so the
    // hook is told the mode is unknown.
    EXPECT_EQ(g_hooks.last_mode, kOpModeUnknown);
    EXPECT_EQ(g_hooks.last_count, 4);
    EXPECT_EQ(scanner->Get(kAssembly, 151, 3).data, Bytes({0xA1, 0xB2, 0xC3, 0xD4}));

    EXPECT_EQ(scanner->Set(kAssembly, 151, 4, {4, 0}).general_status, 0x0E) << "the size is read-only";
    // Attribute 4 exists but cannot be set (0x0E), while attribute 5 does not exist at all (0x14).
    EXPECT_EQ(scanner->Set(kAssembly, 151, 5, {4, 0}).general_status, 0x14);
}

// The data is copied into the buffer before the hook is asked, so a hook that returns an error
// changes the reply status to 0x09 but does not undo the write.
TEST_F(DeviceStack, RejectedWriteStaysWritten)
{
    g_hooks.after_received_result = kEipStatusError;
    CipReply r = scanner->Set(kAssembly, 154, 3, {9, 8, 7, 6});
    EXPECT_EQ(r.general_status, 0x09);
    EXPECT_EQ(Bytes(g_assembly_data09A, g_assembly_data09A + 4), Bytes({9, 8, 7, 6}));
}

// Written through each instance and read through the other, so a copy made in either direction
// would be noticed.
TEST_F(DeviceStack, AssembliesOnOneBufferShareTheirData)
{
    EXPECT_EQ(scanner->Set(kAssembly, 152, 3, {1, 2, 3, 4}).general_status, 0);
    EXPECT_EQ(scanner->Get(kAssembly, 150, 3).data, Bytes({1, 2, 3, 4}));
    EXPECT_EQ(scanner->Set(kAssembly, 150, 3, {5, 6, 7, 8}).general_status, 0);
    EXPECT_EQ(scanner->Get(kAssembly, 152, 3).data, Bytes({5, 6, 7, 8}));
}

TEST_F(DeviceStack, AssemblyClassAndRouting)
{
    CipReply cls = scanner->GetAll(kAssembly, 0);
    EXPECT_EQ(cls.general_status, 0);
    // revision 2, largest instance 154, 6 instances, 0, 0, largest class attribute 7, largest instance attribute 4
    EXPECT_EQ(cls.data, Bytes({0x02, 0, 154, 0, 6, 0, 0, 0, 0, 0, 7, 0, 4, 0})) << Hex(cls.data);
    EXPECT_EQ(scanner->GetAll(kAssembly, 100).general_status, 0x08);
    EXPECT_EQ(scanner->Get(kAssembly, 101, 3).general_status, 0x05);
}

TEST_F(DeviceStack, SecondAssemblyWithTheSameIdIsRefused)
{
    // Eight bytes against the registered four: had the second buffer replaced the first, attribute
    // 4 would read 8.
    uint8_t other[8] = {};
    EXPECT_EQ(CreateAssemblyInstance(151, ByteBuf(other, sizeof other)), nullptr);
    CipReply r = scanner->Get(kAssembly, 151, 4);
    EXPECT_EQ(r.data, Bytes({0x04, 0x00})) << "the first keeps its buffer";
    AssemblyInstance* a = static_cast<AssemblyInstance*>(GetCipClass(kAssembly)->Instance(151));
    EXPECT_EQ(a->Buffer().data(), g_assembly_data097);
}

// StoreIoData is called directly, without a connection. Its second argument decides the size rule:
// true demands exactly the assembly's size, false also takes less.
TEST_F(DeviceStack, ConsumedIoDataIsStoredByConnectionKind)
{
    AssemblyInstance* a = static_cast<AssemblyInstance*>(GetCipClass(kAssembly)->Instance(151));
    memcpy(g_assembly_data097, "\x01\x02\x03\x04", 4);
    const uint8_t three[3] = {0xA, 0xB, 0xC};
    const uint8_t five[5] = {1, 1, 1, 1, 1};

    EXPECT_EQ(a->StoreIoData(BufReader(three, 3), true, kOpModeRun), kEipStatusError);
    EXPECT_EQ(Bytes(g_assembly_data097, g_assembly_data097 + 4), Bytes({1, 2, 3, 4}));
    EXPECT_EQ(a->StoreIoData(BufReader(five, 5), false, kOpModeRun), kEipStatusError);
    EXPECT_EQ(g_hooks.after_received, 0);

    // Only the bytes received are overwritten: the fourth keeps its old value 4, and the hook
    // hears of 3 bytes.
    EXPECT_EQ(a->StoreIoData(BufReader(three, 3), false, kOpModeRun), kEipStatusOk);
    EXPECT_EQ(Bytes(g_assembly_data097, g_assembly_data097 + 4), Bytes({0xA, 0xB, 0xC, 4}));
    EXPECT_EQ(g_hooks.last_mode, kOpModeRun);
    EXPECT_EQ(g_hooks.last_count, 3);

    g_hooks.after_received_result = kEipStatusError;
    // Four of the five bytes are passed, so the size fits and the error can only come from the
    // hook; the mode checked below shows that it ran.
    EXPECT_EQ(a->StoreIoData(BufReader(five, 4), true, kOpModeIdle), kEipStatusError)
        << "the application's verdict is the result";
    EXPECT_EQ(g_hooks.last_mode, kOpModeIdle);
}

}  // namespace
