/*
 * Checks SockAddr: callers pass and get port and address in host order while the wrapped
 * sockaddr_in holds network order, and text or host names are resolved on construction, with
 * socket_error on failure.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "sockaddr.h"

namespace {

TEST(SockAddr, HostOrderInAndOutNetworkOrderInside)
{
    SockAddr a(44818, 0xC0A80001);
    EXPECT_EQ(a.Port(), 44818u);
    EXPECT_EQ(a.Addr(), 0xC0A80001u);
    EXPECT_EQ(a.Family(), unsigned(AF_INET));
    EXPECT_EQ(a.AddrStr(), "192.168.0.1");
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(static_cast<const sockaddr*>(a));
    EXPECT_EQ(in->sin_port, htons(44818));
    EXPECT_EQ(in->sin_addr.s_addr, htonl(0xC0A80001));
    for (unsigned char z : in->sin_zero)
        EXPECT_EQ(z, 0);
}

TEST(SockAddr, EqualityIgnoresFamily)
{
    SockAddr a(0, 0), b(0, 0);
    // The family is now the only difference between the two.
    b.SetFamily(0);
    EXPECT_TRUE(a == b);
    b.SetPort(1);
    EXPECT_FALSE(a == b);
    // The port goes back to 0, so that the address alone makes them differ.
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

TEST(SockAddr, FromTextAndNames)
{
    SockAddr dotted("10.10.10.253", 2222);
    EXPECT_EQ(dotted.Addr(), 0x0A0A0AFDu);
    EXPECT_EQ(dotted.Port(), 2222u);
    SockAddr local("localhost", 1);
    EXPECT_EQ(local.AddrStr(), "127.0.0.1");
    try {
        // The top-level domain invalid is reserved and never resolves in the public DNS.
        SockAddr bad("no-such-host.invalid", 1);
        FAIL() << "resolved an invalid name";
    }
    catch (const socket_error& e) {
        EXPECT_NE(e.error_code, 0);
        EXPECT_STRNE(e.what(), "");
    }
}

}  // namespace
