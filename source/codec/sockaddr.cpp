/*
 * Turns names and dotted quads into IPv4 socket addresses and addresses back into text. Numeric
 * text is parsed in place, while the rest goes through a file-wide lookup pointer that
 * SetHostLookup() can swap; its error codes end up in a socket_error.
 */
#include "sockaddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>

std::string IpAddrStr(in_addr aAddr)
{
    return inet_ntoa(aAddr);
}

namespace {

int SystemHostLookup(const char* aName, in_addr* aAddr)
{
    hostent* host = gethostbyname(aName);
    // Returning 0 would mean success, so an unset h_errno becomes HOST_NOT_FOUND.
    if (!host)
        return h_errno ? h_errno : HOST_NOT_FOUND;
    // Requires IPv4, because the copy below takes exactly four bytes.
    if (host->h_addrtype != AF_INET || !host->h_addr_list[0])
        return NO_DATA;
    memcpy(aAddr, host->h_addr_list[0], sizeof *aAddr);
    return 0;
}

HostLookup host_lookup = SystemHostLookup;

}  // namespace

HostLookup SetHostLookup(HostLookup aLookup)
{
    HostLookup previous = host_lookup;
    host_lookup = aLookup ? aLookup : SystemHostLookup;
    return previous;
}

SockAddr::SockAddr(unsigned aPort, unsigned aIP)
{
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    SetPort(aPort);
    SetAddr(aIP);
}

void SockAddr::resolve(const char* aNameOrIPAddr, unsigned aPort)
{
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    SetPort(aPort);

    in_addr_t addr = inet_addr(aNameOrIPAddr);
    if (addr != INADDR_NONE) {
        // inet_addr() already yields network byte order, so SetAddr(), which would convert again,
        // is bypassed.
        sa.sin_addr.s_addr = addr;
        return;
    }

    int code = host_lookup(aNameOrIPAddr, &sa.sin_addr);
    if (code != 0) {
        const char* message;
        switch (code) {
        case HOST_NOT_FOUND: message = "host is unknown"; break;
        case TRY_AGAIN:      message = "try again later"; break;
        case NO_RECOVERY:    message = "name server error"; break;
        case NO_DATA:        message = "host has no IP"; break;
        default:             message = "gethostbyname"; break;
        }
        throw socket_error(message, code);
    }
}
