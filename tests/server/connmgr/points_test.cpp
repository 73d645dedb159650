// The other two kinds of connection point, reserved by the test: an
// exclusive owner, and listen-only connections that follow a multicast
// producer of the same input.

#include "conn_fixture.h"

#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "appcontype.h"

namespace {

// Reserves further connection points beside the input-only one and checks which Forward Opens they
// admit. A Configure call ties an output, an input and a configuration assembly together; a
// request then names the three in its path, and a refusal gives its reason in the additional
// status. An exclusive owner admits one connection until that one is closed. A listen-only
// connection needs a multicast producer of the same input, shares its stream and ends with it.
class ConnectionPoints : public ConnStack {};

TEST_F(ConnectionPoints, ExclusiveOwnerIsOwnedOnce)
{
    ASSERT_TRUE(ConfigureExclusiveOwnerConnectionPoint(152, 100, -1));
    IoPeer peer;
    ForwardOpen owner;
    owner.path = {0x20, 0x04, 0x24, 0x98, 0x2C, 0x64};  // consuming 152, producing 100, no configuration
    CmReply first = Open(owner, peer);
    ASSERT_EQ(first.general_status, 0);
    ForwardOpen second = owner;
    // With its own serial this is a second connection, not a repeat of the first; the point being
    // taken is what refuses it.
    second.serial = 2;
    CmReply refused = Open(second, peer);
    EXPECT_EQ(refused.additional, std::vector<uint16_t>{0x106});

    ASSERT_TRUE(peer.Send(IoDatagram(first.OtoTId(), 1, 1, {1, 0, 0, 0, 9, 8, 7, 6})));
    PumpOnce();
    // What is sent to assembly 152 is read back from the array that also holds assembly 150.
    EXPECT_EQ(Bytes(g_assembly_data096, g_assembly_data096 + 4), (Bytes{9, 8, 7, 6}));
    EXPECT_EQ(CmRequest(scanner.get(), 0x4E, ForwardCloseData(1, owner.vendor, owner.originator_serial)).general_status,
              0);
    EXPECT_EQ(Open(second, peer).general_status, 0) << "free again";
}

TEST_F(ConnectionPoints, ReservingASixthPointFails)
{
    // Four more join the input-only point already reserved, which fills all five places.
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(ConfigureInputOnlyConnectionPoint(150, 100 + i, 151)) << i;
    EXPECT_FALSE(ConfigureInputOnlyConnectionPoint(150, 106, 151));
}

TEST_F(ConnectionPoints, APointRefusesAnotherInputOrConfigurationForItsOutput)
{
    ASSERT_TRUE(ConfigureListenOnlyConnectionPoint(153, 100, 151));
    // One path and the additional status it must give; the general status is 0x01 for every row.
    struct Case {
        const char* name;
        uint8_t output;  // 150: the input-only point, 153: the listen-only one
        uint8_t input;
        uint8_t config;
        uint16_t status;
    };
    const Case cases[] = {
        {"input only, another input", 150, 154, 151, 0x12B},
        {"input only, another configuration", 150, 100, 152, 0x12F},
        {"listen only, another input", 153, 154, 151, 0x12B},
        {"listen only, another configuration", 153, 100, 152, 0x12F},
        {"listen only, no multicast producer of its input", 153, 100, 151, 0x119},
    };
    IoPeer peer;
    uint16_t serial = 1;
    for (const Case& c : cases) {
        bool listen_only = c.output == 153;
        ForwardOpen request;
        request.serial = serial++;
        // In the default path the bytes at 3, 5 and 7 are the configuration, output and input
        // numbers, each after its segment type byte.
        request.path[3] = c.config;
        request.path[5] = c.output;
        request.path[7] = c.input;
        // Sizes that fit the assemblies: 153 is empty, 154 holds 4 bytes.
        request.o_t_ncp = Ncp(listen_only ? 2 : 10, kIOConnTypePointToPoint);
        // Sizes include the 2-byte sequence count: 480 + 2 = 482 and 4 + 2 = 6; towards the stack,
        // 4 bytes of data and the 4-byte run/idle header make 10. With sizes that fit, only the
        // path can be refused.
        request.t_o_ncp =
            Ncp(c.input == 154 ? 6 : 482, listen_only ? kIOConnTypeMulticast : kIOConnTypePointToPoint);
        CmReply reply = Open(request, peer);
        EXPECT_EQ(reply.general_status, 0x01) << c.name;
        EXPECT_EQ(reply.additional, std::vector<uint16_t>{c.status}) << c.name;
    }
    EXPECT_EQ(g_conn_hooks.opened, 0);
}

// Counts 1 for loopback and 100 for anything else, so only a lone "lo" gives 1; with a second
// interface the sum is 101. The list ends at index 0 and has to be freed. A failed listing counts
// as no.
bool OnlyLoopback()
{
    struct if_nameindex* names = if_nameindex();
    if (!names)
        return false;
    int count = 0;
    for (struct if_nameindex* n = names; n->if_index; ++n)
        count += strcmp(n->if_name, "lo") == 0 ? 1 : 100;
    if_freenameindex(names);
    return count == 1;
}

TEST_F(ConnectionPoints, ListenOnlyFollowsItsMulticastProducer)
{
    // Must precede the system call, which would otherwise change the routes of the host.
    if (geteuid() != 0 || !OnlyLoopback())
        GTEST_SKIP() << "needs a network namespace of the test's own (root)";
    ASSERT_EQ(system("ip link set lo multicast on && ip route replace 224.0.0.0/4 dev lo"), 0);
    ASSERT_TRUE(ConfigureListenOnlyConnectionPoint(153, 100, 151));
    IoPeer peer;

    ForwardOpen listener;
    listener.serial = 2;
    listener.o_t_ncp = Ncp(2, kIOConnTypePointToPoint);  // heartbeats into the empty assembly 153
    listener.t_o_ncp = Ncp(482, kIOConnTypeMulticast);
    listener.path = InputOnlyPath();
    listener.path[5] = 153;
    CmReply alone = Open(listener, peer);
    EXPECT_EQ(alone.additional, std::vector<uint16_t>{0x119}) << "no producer yet";

    ForwardOpen producer;
    producer.t_o_ncp = Ncp(482, kIOConnTypeMulticast);
    CmReply produced = Open(producer, peer);
    ASSERT_EQ(produced.general_status, 0);
    ASSERT_TRUE(produced.has_t_o);

    // The request refused above, serial included, is sent unchanged: only the producer is new.
    CmReply joined = Open(listener, peer);
    ASSERT_EQ(joined.general_status, 0);
    // Same id and same group address: the listener joins the existing stream and gets none of its
    // own.
    EXPECT_EQ(joined.TtoOId(), produced.TtoOId());
    EXPECT_EQ(joined.t_o_ip, produced.t_o_ip);
    EXPECT_EQ(g_conn_hooks.opened, 2);

    // The producer closes and nobody can take the stream over: the listener goes with it.
    EXPECT_EQ(CmRequest(scanner.get(), 0x4E, ForwardCloseData(1, producer.vendor, producer.originator_serial))
                  .general_status,
              0);
    // The listener went with its producer, so a close finds no connection with its serial.
    EXPECT_EQ(CmRequest(scanner.get(), 0x4E, ForwardCloseData(2, listener.vendor, listener.originator_serial))
                  .additional,
              std::vector<uint16_t>{0x107});
    EXPECT_GE(g_conn_hooks.closed, 2);
}

}  // namespace
