#ifndef TESSEL_CODEC_SOCKADDR_H_
#define TESSEL_CODEC_SOCKADDR_H_

#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <type_traits>

/// Length passed to every socket call that takes a SockAddr.
const int kSockAddrSize = sizeof(sockaddr_in);

/// The exception of the socket-address layer.
class socket_error : public std::runtime_error {
public:
    socket_error(const char* aMessage, int aErrorCode)
        : std::runtime_error(aMessage), error_code(aErrorCode) {}

    int error_code;
};

/// Dotted-quad text of an address.
std::string IpAddrStr(in_addr aAddr);

/// Looks a host name up: puts its first IPv4 address in aAddr and returns 0,
/// or returns one of netdb.h's h_errno codes (HOST_NOT_FOUND, TRY_AGAIN,
/// NO_RECOVERY, NO_DATA).
using HostLookup = int (*)(const char* aName, in_addr* aAddr);

/// The lookup SockAddr uses for names (the system resolver unless replaced);
/// returns the one it replaces. Tests put in a lookup of their own so that no
/// name ever reaches a name server.
HostLookup SetHostLookup(HostLookup aLookup);

/// The IPv4 socket address of the stack. Host byte order at the interface;
/// network byte order inside. Equal when address and port are equal.
class SockAddr {
public:
    SockAddr(unsigned aPort = 0, unsigned aIP = INADDR_ANY);
    /// From a dotted quad or a host name; throws socket_error if it cannot be resolved.
    /// (A template so that SockAddr(0, 0) picks the numeric form.)
    template <typename Text, typename = typename std::enable_if<
                                 std::is_same<Text, const char*>::value ||
                                 std::is_same<Text, char*>::value>::type>
    SockAddr(Text aNameOrIPAddr, unsigned aPort)
    {
        resolve(aNameOrIPAddr, aPort);
    }

    bool operator==(const SockAddr& aOther) const
    {
        return sa.sin_addr.s_addr == aOther.sa.sin_addr.s_addr && sa.sin_port == aOther.sa.sin_port;
    }
    bool operator!=(const SockAddr& aOther) const { return !(*this == aOther); }

    operator const sockaddr*() const { return reinterpret_cast<const sockaddr*>(&sa); }
    operator sockaddr*() { return reinterpret_cast<sockaddr*>(&sa); }

    SockAddr& SetFamily(unsigned aFamily)
    {
        sa.sin_family = sa_family_t(aFamily);
        return *this;
    }
    SockAddr& SetPort(unsigned aPort)
    {
        sa.sin_port = htons(uint16_t(aPort));
        return *this;
    }
    SockAddr& SetAddr(unsigned aIP)
    {
        sa.sin_addr.s_addr = htonl(aIP);
        return *this;
    }

    unsigned Family() const { return sa.sin_family; }
    unsigned Port() const { return ntohs(sa.sin_port); }
    unsigned Addr() const { return ntohl(sa.sin_addr.s_addr); }

    std::string AddrStr() const { return IpAddrStr(sa.sin_addr); }

    /// 224.0.0.0 to 239.255.255.255.
    bool IsMulticast() const { return (Addr() & 0xf0000000u) == 0xe0000000u; }

private:
    void resolve(const char* aNameOrIPAddr, unsigned aPort);

    sockaddr_in sa;
};

#endif  // TESSEL_CODEC_SOCKADDR_H_
