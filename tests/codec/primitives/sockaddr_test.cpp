/*
 * Checks how an IPv4 address and port are stored, compared, classified and built from text. Host
 * names go through a replaceable lookup function. The fixture installs one with fixed answers and
 * a call counter, and puts the earlier one back after each of its tests. One test uses the
 * system's lookup, and skips itself unless /etc/hosts already has the answer.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sockaddr.h"

namespace {

TEST(SockAddr, HostOrderInAndOutNetworkOrderInside)
{
    SockAddr a(44818, 0xC0A80001);
    EXPECT_EQ(a.Port(), 44818u);
    EXPECT_EQ(a.Addr(), 0xC0A80001u);
    EXPECT_EQ(a.Family(), unsigned(AF_INET));
    EXPECT_EQ(a.AddrStr(), "192.168.0.1");
    // The object converts to a sockaddr pointer, as socket calls take it. Looking through that
    // pointer shows the stored byte order.
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(static_cast<const sockaddr*>(a));
    EXPECT_EQ(in->sin_port, htons(44818));
    EXPECT_EQ(in->sin_addr.s_addr, htonl(0xC0A80001));
    for (unsigned char z : in->sin_zero)
        EXPECT_EQ(z, 0);
}

TEST(SockAddr, EqualityIgnoresFamily)
{
    SockAddr a(0, 0), b(0, 0);
    // The families now differ, and the two still compare equal; port and address are then changed
    // one at a time to show that each counts.
    b.SetFamily(0);
    EXPECT_TRUE(a == b);
    b.SetPort(1);
    EXPECT_FALSE(a == b);
    b.SetPort(0).SetAddr(1);
    EXPECT_FALSE(a == b);
}

TEST(SockAddr, MulticastRange)
{
    struct Case {
        const char* addr;
        bool multicast;
    };
    for (Case c : {Case{"224.0.0.0", true}, Case{"239.255.255.255", true},
                   Case{"240.0.0.0", false}, Case{"223.255.255.255", false},
                   Case{"10.10.10.253", false}}) {
        EXPECT_EQ(SockAddr(c.addr, 2222).IsMulticast(), c.multicast) << c.addr;
    }
}

// Names are looked up through a lookup of the test's own: no name ever
// reaches a name server.
int names_looked_up = 0;

int TestHostLookup(const char* aName, in_addr* aAddr)
{
    // Counted before the name is judged, so failed lookups count too. The result is 0 or a
    // resolver error code.
    ++names_looked_up;
    if (std::string(aName) == "line-3-gateway") {
        aAddr->s_addr = htonl(0x7F000009);  // 127.0.0.9
        return 0;
    }
    return std::string(aName) == "line-3-spare" ? NO_DATA : HOST_NOT_FOUND;
}

class SockAddrNames : public ::testing::Test {
protected:
    // The lookup is global state, so the previous one is kept for TearDown().
    void SetUp() override { previous_ = SetHostLookup(TestHostLookup); names_looked_up = 0; }
    void TearDown() override { SetHostLookup(previous_); }

private:
    HostLookup previous_ = nullptr;
};

TEST_F(SockAddrNames, DottedQuadsNeedNoLookupNamesGoThroughIt)
{
    SockAddr dotted("10.10.10.253", 2222);
    EXPECT_EQ(dotted.Addr(), 0x0A0A0AFDu);
    EXPECT_EQ(dotted.Port(), 2222u);
    EXPECT_EQ(names_looked_up, 0);

    SockAddr named("line-3-gateway", 1);
    EXPECT_EQ(named.AddrStr(), "127.0.0.9");
    EXPECT_EQ(named.Port(), 1u);
    EXPECT_EQ(names_looked_up, 1);
}

TEST_F(SockAddrNames, ANameThatCannotBeResolvedThrowsWithItsCode)
{
    struct Case {
        const char* name;
        int code;
        const char* message;
    };
    for (Case c : {Case{"no-such-host", HOST_NOT_FOUND, "host is unknown"},
                   Case{"line-3-spare", NO_DATA, "host has no IP"}}) {
        try {
            SockAddr bad(c.name, 1);
            // ADD_FAILURE() lets the loop go on to the next name, where FAIL() would leave the
            // test.
            ADD_FAILURE() << "resolved " << c.name;
        }
        catch (const socket_error& e) {
            EXPECT_EQ(e.error_code, c.code) << c.name;
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

// The system's own lookup, only with a name that the hosts file answers.
TEST(SockAddr, LocalhostFromTheHostsFile)
{
    std::ifstream hosts("/etc/hosts");
    std::string line;
    bool listed = false;
    while (!listed && std::getline(hosts, line)) {
        // Cuts off a comment. Without a '#', find() gives npos and substr() keeps the whole line.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, name;
        words >> address;
        // The words after the address are its names; lines for other addresses are passed over.
        while (address == "127.0.0.1" && words >> name)
            listed = listed || name == "localhost";
    }
    if (!listed)
        GTEST_SKIP() << "/etc/hosts does not list localhost as 127.0.0.1";
    EXPECT_EQ(SockAddr("localhost", 1).AddrStr(), "127.0.0.1");
}

}  // namespace
