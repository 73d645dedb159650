// The eipadapter program against a peer written by others: the Browser and
// Controller of the npm package st-ethernet-ip (tests/peers), driven by small
// node scripts.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ctype.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "adapter_device.h"
#include "subnet.h"

namespace {

// Without root, the Controller test's own loopback address; its /30 subnet
// keeps the broadcast listener (127.0.0.15) apart from other suites.
const char* const kLoopbackIp = "127.0.0.13";
const char* const kLoopbackMask = "255.255.255.252";
const char* const kLoopbackGateway = "127.0.0.14";
const char* const kSubnetGateway = "198.18.0.254";

/// Hex of a UDINT on the wire (little-endian).
std::string UdintHex(uint32_t v)
{
    char hex[9];
    snprintf(hex, sizeof hex, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
    return hex;
}

/// Hex of a dotted quad as a little-endian UDINT of its value.
std::string UdintHex(const char* aAddress)
{
    return UdintHex(ntohl(inet_addr(aAddress)));
}

/// Hex of the six bytes of a MAC address text ("02:4B:..."), lower case.
std::string MacHex(const char* aMac)
{
    std::string hex;
    for (const char* c = aMac; *c; ++c)
        if (*c != ':' && *c != '-')
            hex += char(tolower(*c));
    return hex;
}

bool PeerInstalled(std::string* aWhy)
{
    struct stat st;
    if (system("node --version >/dev/null 2>&1") != 0) {
        *aWhy = "node is not installed";
        return false;
    }
    if (stat(PEERS_DIR "/node_modules/st-ethernet-ip/package.json", &st) != 0) {
        *aWhy = "st-ethernet-ip is not installed: run npm ci in tests/peers (scripts/test.sh does)";
        return false;
    }
    return true;
}

/// The value of "key":... in a one-line JSON object, as its raw text
/// (strings keep their quotes).
std::string JsonField(const std::string& aJson, const std::string& aKey)
{
    std::string probe = "\"" + aKey + "\":";
    size_t at = aJson.find(probe);
    if (at == std::string::npos)
        return "<missing>";
    at += probe.size();
    size_t end = aJson[at] == '"' ? aJson.find('"', at + 1) + 1 : aJson.find_first_of(",}", at);
    return aJson.substr(at, end - at);
}

std::string Quoted(const std::string& aText)
{
    return "\"" + aText + "\"";
}

TEST(StEthernetIp, ControllerReadsIdentityAndInputAssembly)
{
    std::string why;
    if (!PeerInstalled(&why))
        GTEST_SKIP() << why;
    // As root the stack and the peer get a subnet of their own; otherwise
    // they meet on the machine's loopback.
    const char* device = kLoopbackIp;
    const char* mask = kLoopbackMask;
    const char* gateway = kLoopbackGateway;
    std::unique_ptr<TwoHostSubnet> subnet;
    if (geteuid() == 0) {
        subnet.reset(new TwoHostSubnet("ctl"));
        if (!subnet->Create(&why))
            GTEST_SKIP() << "no network namespaces: " << why;
        device = kSubnetStackIp;
        mask = "255.255.255.0";
        gateway = kSubnetGateway;
    }
    auto adapter = StartAdapter(device, mask, gateway, subnet ? subnet->StackNs() : "", &why);
    ASSERT_TRUE(adapter) << why;

    Child peer;
    ASSERT_TRUE(peer.Start({"node", PEERS_DIR "/read_attributes.js", device},
                           subnet ? subnet->PeerNs() : ""));
    int exit_code = -1;
    std::string out = peer.WaitOutput(30000, &exit_code);
    ASSERT_EQ(exit_code, 0) << out;

    EXPECT_EQ(JsonField(out, "vendor"), Quoted("60ea"));
    EXPECT_EQ(JsonField(out, "device_type"), Quoted("0c00"));
    EXPECT_EQ(JsonField(out, "product_code"), Quoted("e9fd"));
    EXPECT_EQ(JsonField(out, "revision"), Quoted("0102"));
    EXPECT_EQ(JsonField(out, "status"), Quoted("0000"));
    EXPECT_EQ(JsonField(out, "serial"), Quoted(UdintHex(kAdapterSerial)));
    EXPECT_EQ(JsonField(out, "name"), Quoted("10" "74696465776174657220626561636f6e"));  // "tidewater beacon"
    EXPECT_EQ(JsonField(out, "no_state"), Quoted("status:14"));
    EXPECT_EQ(JsonField(out, "input_size"), Quoted("e001"));
    EXPECT_EQ(JsonField(out, "mac"), Quoted(MacHex(kAdapterMac)));

    // No database has filled the input image: 480 zero bytes.
    EXPECT_EQ(JsonField(out, "input_data"), Quoted(std::string(2 * 480, '0')));
    // Address, mask, gateway, no name servers, "plant.example" padded.
    EXPECT_EQ(JsonField(out, "interface"),
              Quoted(UdintHex(device) + UdintHex(mask) + UdintHex(gateway) + "0000000000000000" +
                     "0d00706c616e742e6578616d706c6500"));

    EXPECT_EQ(StopAdapter(*adapter), 0) << adapter->Stderr();
}

TEST(StEthernetIp, BrowserFindsTheDeviceByBroadcast)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create network namespaces (ip netns add)";
    std::string why;
    if (!PeerInstalled(&why))
        GTEST_SKIP() << why;
    TwoHostSubnet subnet("peer");
    if (!subnet.Create(&why))
        GTEST_SKIP() << "no network namespaces: " << why;
    auto adapter = StartAdapter(kSubnetStackIp, "255.255.255.0", kSubnetGateway, subnet.StackNs(), &why);
    ASSERT_TRUE(adapter) << why;

    Child browser;
    ASSERT_TRUE(browser.Start({"node", PEERS_DIR "/browse.js", kSubnetPeerIp, "10000"}, subnet.PeerNs()));
    int exit_code = -1;
    std::string out = browser.WaitOutput(20000, &exit_code);
    ASSERT_EQ(exit_code, 0) << out;

    EXPECT_EQ(JsonField(out, "EncapsulationVersion"), "1");
    EXPECT_EQ(JsonField(out, "sin_family"), "2");
    EXPECT_EQ(JsonField(out, "sin_port"), "44818");
    EXPECT_EQ(JsonField(out, "sin_addr"), Quoted(kSubnetStackIp));
    EXPECT_EQ(JsonField(out, "vendorID"), "60000");
    EXPECT_EQ(JsonField(out, "deviceType"), "12");
    EXPECT_EQ(JsonField(out, "productCode"), "65001");
    EXPECT_EQ(JsonField(out, "revision"), Quoted("1.2"));
    EXPECT_EQ(JsonField(out, "status"), "0");
    char serial[16];
    snprintf(serial, sizeof serial, "0x%x", kAdapterSerial);
    EXPECT_EQ(JsonField(out, "serialNumber"), Quoted(serial));
    EXPECT_EQ(JsonField(out, "productName"), Quoted("tidewater beacon"));
    EXPECT_EQ(JsonField(out, "state"), "255");

    EXPECT_EQ(StopAdapter(*adapter), 0) << adapter->Stderr();
}

TEST(StEthernetIp, ControllerWithARouteReadsIdentityThroughUnconnectedSend)
{
    std::string why;
    if (!PeerInstalled(&why))
        GTEST_SKIP() << why;
    const char* device = kLoopbackIp;
    const char* mask = kLoopbackMask;
    const char* gateway = kLoopbackGateway;
    std::unique_ptr<TwoHostSubnet> subnet;
    if (geteuid() == 0) {
        subnet.reset(new TwoHostSubnet("ucs"));
        if (!subnet->Create(&why))
            GTEST_SKIP() << "no network namespaces: " << why;
        device = kSubnetStackIp;
        mask = "255.255.255.0";
        gateway = kSubnetGateway;
    }
    auto adapter = StartAdapter(device, mask, gateway, subnet ? subnet->StackNs() : "", &why);
    ASSERT_TRUE(adapter) << why;

    // Route port 1, slot 0: every request goes inside Unconnected Send.
    Child peer;
    ASSERT_TRUE(peer.Start({"node", PEERS_DIR "/read_identity_routed.js", device},
                           subnet ? subnet->PeerNs() : ""));
    int exit_code = -1;
    std::string out = peer.WaitOutput(30000, &exit_code);
    ASSERT_EQ(exit_code, 0) << out;
    EXPECT_EQ(JsonField(out, "properties_name"), Quoted("tidewater beacon"));
    EXPECT_EQ(JsonField(out, "properties_serial"), std::to_string(kAdapterSerial));
    EXPECT_EQ(JsonField(out, "properties_version"), Quoted("1.2"));
    EXPECT_EQ(JsonField(out, "name"), Quoted("10" "74696465776174657220626561636f6e"));

    EXPECT_EQ(StopAdapter(*adapter), 0) << adapter->Stderr();
}

}  // namespace
