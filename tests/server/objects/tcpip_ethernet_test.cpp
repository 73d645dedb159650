// The TCP/IP Interface and Ethernet Link objects over the wire, and the
// multicast block an interface derives from its address.

#include <arpa/inet.h>

#include "cipclass.h"
#include "cipethernetlink.h"
#include "ciptcpipinterface.h"
#include "device_fixture.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

const int kTcpIp = 0xF5;
const int kEthernetLink = 0xF6;

TEST_F(DeviceStack, TcpIpInterfaceAttributes)
{
    struct Case {
        int attribute;
        Bytes expected;
    } cases[] = {
        {1, {0x01, 0, 0, 0}},
        {2, {0x27, 0, 0, 0}},
        {3, {0, 0, 0, 0}},
        {4, {0x02, 0x00, 0x20, 0xF6, 0x24, 0x01}},
        // 127.0.0.4, 255.255.0.0, gateway, two name servers, empty domain name
        {5, {0x04, 0, 0, 0x7F, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {6, {0x00, 0x00}},
        {8, {0x01}},
        // host id 4: 239.192.1.0 + 3 * 32 = 239.192.1.96
        {9, {0x00, 0x00, 0x01, 0x00, 0x60, 0x01, 0xC0, 0xEF}},
        {13, {120, 0}},
    };
    for (const Case& c : cases) {
        CipReply r = scanner->Get(kTcpIp, 1, c.attribute);
        ASSERT_TRUE(r.received) << "attribute " << c.attribute;
        EXPECT_EQ(r.general_status, 0) << "attribute " << c.attribute;
        EXPECT_EQ(r.data, c.expected) << "attribute " << c.attribute << ": " << Hex(r.data);
    }
    // These have a place in the Get_Attribute_All image but no access of their own, so a single
    // get and a single set both answer 0x14, attribute not supported.
    for (int only_in_the_image : {7, 10, 11, 12, 14}) {
        EXPECT_EQ(scanner->Get(kTcpIp, 1, only_in_the_image).general_status, 0x14) << only_in_the_image;
        EXPECT_EQ(scanner->Set(kTcpIp, 1, only_in_the_image, {0}).general_status, 0x14) << only_in_the_image;
    }
    for (int read_only = 1; read_only <= 6; ++read_only)
        EXPECT_EQ(scanner->Set(kTcpIp, 1, read_only, Bytes(22, 0)).general_status, 0x0E) << read_only;
}

TEST_F(DeviceStack, TcpIpInterfaceNames)
{
    ConfigureHostName("gate5");
    ConfigureDomainName("plant.example");
    CipReply host = scanner->Get(kTcpIp, 1, 6);
    EXPECT_EQ(host.data, Bytes({5, 0, 'g', 'a', 't', 'e', '5'})) << "no pad byte when read singly";

    CipReply conf = scanner->Get(kTcpIp, 1, 5);
    // Five addresses take 20 bytes, the length field 2, the name 13 and the pad 1, 36 in all; the
    // length field still says 13, so a client must allow for the pad itself.
    ASSERT_EQ(conf.data.size(), 20u + 2 + 13 + 1) << "domain name padded to an even length";
    EXPECT_EQ(conf.data[20], 13);
    EXPECT_EQ(std::string(conf.data.begin() + 22, conf.data.begin() + 35), "plant.example");
    EXPECT_EQ(conf.data[35], 0);

    CipReply all = scanner->GetAll(kTcpIp, 1);
    // Each empty name is just a 2-byte length in the 96-byte image. gate5 turns its 2 into 2 + 5 +
    // 1 = 8 and plant.example into 2 + 13 + 1 = 16, which gives 116.
    EXPECT_EQ(all.data.size(), 96u - 2 + 8 - 2 + 16) << "both names padded inside the image";
}

TEST_F(DeviceStack, TcpIpInterfaceGetAttributeAll)
{
    CipReply all = scanner->GetAll(kTcpIp, 1);
    ASSERT_TRUE(all.received);
    EXPECT_EQ(all.reply_service, 0x81);
    EXPECT_EQ(all.general_status, 0);
    ASSERT_EQ(all.data.size(), 96u) << Hex(all.data);

    Bytes expected = {1, 0, 0, 0, 0x27, 0, 0, 0, 0, 0, 0, 0,       // 1, 2, 3
                      2, 0, 0x20, 0xF6, 0x24, 0x01,                // 4
                      4, 0, 0, 0x7F, 0, 0, 0xFF, 0xFF};            // 5: address, mask
    // Brings the 26 bytes given so far to 48 with zeros: three more addresses, the two empty names
    // and the 6 bytes of attribute 7. With 1 + 8 + 37 + 2 bytes after it the image reaches 96.
    expected.resize(12 + 6 + 20 + 2 + 2 + 6, 0);                   // 5 rest, 6, 7
    expected.push_back(1);                                         // 8
    for (uint8_t b : {0x00, 0x00, 0x01, 0x00, 0x60, 0x01, 0xC0, 0xEF})  // 9
        expected.push_back(b);
    expected.resize(expected.size() + 1 + 35 + 1, 0);              // 10, 11, 12
    expected.push_back(120);                                       // 13
    expected.push_back(0);
    EXPECT_EQ(all.data, expected) << Hex(all.data);

    CipReply cls = scanner->GetAll(kTcpIp, 0);
    // revision 4, largest instance 1, 1 instance, largest class attribute 7, largest instance attribute 13
    EXPECT_EQ(cls.data, Bytes({4, 0, 1, 0, 1, 0, 7, 0, 13, 0})) << Hex(cls.data);
}

TEST_F(DeviceStack, TimeToLive)
{
    EXPECT_EQ(scanner->Set(kTcpIp, 1, 8, {0}).general_status, 0x09);
    EXPECT_EQ(scanner->Get(kTcpIp, 1, 8).data, Bytes({1})) << "TTL 0 is refused";
    EXPECT_EQ(scanner->Set(kTcpIp, 1, 8, {}).general_status, 0x13);
    // The device runs in the test process, so the static accessor shows the value that a set over
    // the wire really stored.
    EXPECT_EQ(CipTCPIPInterfaceClass::TTL(1), 1);

    EXPECT_EQ(scanner->Set(kTcpIp, 1, 8, {5}).general_status, 0);
    EXPECT_EQ(scanner->Get(kTcpIp, 1, 8).data, Bytes({5}));
    EXPECT_EQ(CipTCPIPInterfaceClass::TTL(1), 5) << "new multicast sockets use it";
}

TEST_F(DeviceStack, MulticastConfiguration)
{
    const Bytes derived = {0x00, 0x00, 0x01, 0x00, 0x60, 0x01, 0xC0, 0xEF};
    struct Case {
        const char* what;
        Bytes data;
        int status;
    } refused[] = {
        {"unicast start 10.0.0.1", {0, 0, 4, 0, 0x01, 0x00, 0x00, 0x0A}, 0x09},
        {"start 240.0.0.1", {0, 0, 4, 0, 0x01, 0x00, 0x00, 0xF0}, 0x09},
        {"start 223.255.255.255", {0, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xDF}, 0x09},
        {"limited broadcast", {0, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0x09},
        {"seven bytes", {1, 0, 4, 0, 0x01, 0x02, 0xC0}, 0x13},
        {"no data", {}, 0x13},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(scanner->Set(kTcpIp, 1, 9, c.data).general_status, c.status) << c.what;
        // Reads the whole attribute back, so a count of 4 or a control of 1 stored before the
        // refusal would show up.
        EXPECT_EQ(scanner->Get(kTcpIp, 1, 9).data, derived) << c.what << ": configuration unchanged";
    }

    // 239.1.2.3, four addresses, allocation control 1, reserved byte 7.
    EXPECT_EQ(scanner->Set(kTcpIp, 1, 9, {1, 7, 4, 0, 0x03, 0x02, 0x01, 0xEF}).general_status, 0);
    EXPECT_EQ(scanner->Get(kTcpIp, 1, 9).data, Bytes({1, 0, 4, 0, 0x03, 0x02, 0x01, 0xEF}))
        << "the reserved byte reads 0";
    // The member keeps network byte order, as inet_addr returns it, while the wire carries the
    // same address reversed as 03 02 01 EF.
    EXPECT_EQ(CipTCPIPInterfaceClass::MultiCast(1).starting_multicast_address, inet_addr("239.1.2.3"));

    EXPECT_EQ(scanner->Set(kTcpIp, 1, 9, {0, 0, 1, 0, 0x00, 0x00, 0x00, 0xE0}).general_status, 0)
        << "224.0.0.0 is the first group";
}

TEST_F(DeviceStack, InactivityTimeout)
{
    // One byte cannot fill the 16-bit timeout, so 120 stays. Zero, unlike for the TTL, is
    // accepted.
    EXPECT_EQ(scanner->Set(kTcpIp, 1, 13, {7}).general_status, 0x13);
    EXPECT_EQ(scanner->Get(kTcpIp, 1, 13).data, Bytes({120, 0}));
    EXPECT_EQ(scanner->Set(kTcpIp, 1, 13, {0, 0}).general_status, 0);
    EXPECT_EQ(scanner->Get(kTcpIp, 1, 13).data, Bytes({0, 0}));
    EXPECT_EQ(scanner->Get(0x01, 1, 1).general_status, 0) << "the session is unaffected";
}

TEST(TcpIpInterface, MulticastBlockFollowsTheHostId)
{
    g_TESSEL_TRACE_LEVEL = 0;
    struct Case {
        const char* address;
        const char* mask;
        const char* first_group;
    } cases[] = {
        {"192.168.1.10", "255.255.255.0", "239.192.2.32"},
        {"10.0.0.1", "255.0.0.0", "239.192.1.0"},
        {"172.16.5.1", "255.255.0.0", "239.192.33.0"},
        {"192.168.1.0", "255.255.255.0", "239.192.128.224"},  // host id 0
        {"10.0.4.1", "255.255.0.0", "239.192.1.0"},            // host id 1025 wraps to 1
    };
    for (const Case& c : cases) {
        ConfigureNetworkInterface(c.address, c.mask, "0.0.0.0");
        EXPECT_EQ(CipTCPIPInterfaceClass::MultiCast(1).starting_multicast_address, inet_addr(c.first_group))
            << c.address;
        EXPECT_EQ(CipTCPIPInterfaceClass::MultiCast(1).number_of_allocated_multicast_addresses, 1);
        EXPECT_EQ(CipTCPIPInterfaceClass::IpAddress(1), inet_addr(c.address));
    }
    ConfigureNetworkInterface("not an address", "255.255.255.0", "0.0.0.0");
    EXPECT_EQ(CipTCPIPInterfaceClass::IpAddress(1), 0xFFFFFFFFu) << "stored unvalidated";
    CipClass::DeleteAll();
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
}

TEST_F(DeviceStack, InterfaceConfigurationReadBack)
{
    // Reconfiguring after the listeners are bound changes only the object.
    ConfigureNetworkInterface("192.168.1.10", "255.255.255.0", "192.168.1.1");
    EXPECT_EQ(scanner->Get(kTcpIp, 1, 5).data,
              Bytes({0x0A, 0x01, 0xA8, 0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0xA8, 0xC0, 0, 0, 0, 0, 0, 0, 0,
                     0, 0, 0}));
    // The multicast block moves with the address: host id 10 now, where the fixture's host id 4
    // gave 239.192.1.96.
    EXPECT_EQ(scanner->Get(kTcpIp, 1, 9).data, Bytes({0x00, 0x00, 0x01, 0x00, 0x20, 0x02, 0xC0, 0xEF}));
}

TEST_F(DeviceStack, EthernetLinkAttributes)
{
    EXPECT_EQ(scanner->Get(kEthernetLink, 1, 1).data, Bytes({0x64, 0, 0, 0}));
    EXPECT_EQ(scanner->Get(kEthernetLink, 1, 2).data, Bytes({0x0F, 0, 0, 0}));
    // The MAC address is a byte string and keeps its order, unlike the reversed IP addresses of
    // the other object.
    EXPECT_EQ(scanner->Get(kEthernetLink, 1, 3).data, Bytes(kDeviceMac, kDeviceMac + 6)) << "in the order given";
    EXPECT_EQ(scanner->Get(kEthernetLink, 1, 4).general_status, 0x14);
    EXPECT_EQ(scanner->Set(kEthernetLink, 1, 1, {10, 0, 0, 0}).general_status, 0x0E);
    EXPECT_EQ(scanner->GetAll(kEthernetLink, 1).general_status, 0x08);

    CipReply cls = scanner->GetAll(kEthernetLink, 0);
    EXPECT_EQ(cls.general_status, 0);
    EXPECT_EQ(cls.data, Bytes({1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 7, 0, 3, 0})) << Hex(cls.data);
}

TEST(EthernetLink, MacAddressOfAMissingInstanceIsIgnored)
{
    g_TESSEL_TRACE_LEVEL = 0;
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    // Neither call has a target: first no class is registered, then the class has no instance 2.
    // Both must return without effect, so instance 1 keeps its zero address.
    ConfigureMacAddress(mac);  // no class
    ASSERT_EQ(CipEthernetLinkClass::Init(), kEipStatusOk);
    CipEthernetLinkClass::ConfigureMacAddress(2, mac);
    auto* link = static_cast<CipEthernetLinkInstance*>(GetCipClass(kEthernetLink)->Instance(1));
    EXPECT_EQ(Bytes(link->physical_address, link->physical_address + 6), Bytes(6, 0));
    CipClass::DeleteAll();
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
}

}  // namespace
