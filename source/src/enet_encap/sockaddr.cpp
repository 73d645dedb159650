/*
 * Builds IPv4 socket addresses from numbers or from a name, reports failed lookups as
 * socket_error, and turns addresses into text.
 */
#include "sockaddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>

std::string IpAddrStr(in_addr aAddr)
{
    return inet_ntoa(aAddr);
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
        sa.sin_addr.s_addr = addr;
        return;
    }

    hostent* host = gethostbyname(aNameOrIPAddr);
    if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0]) {
        // h_errno speaks only for a failed lookup, so a host found without an IPv4 address is
        // reported as NO_DATA.
        int code = host ? NO_DATA : h_errno;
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
    memcpy(&sa.sin_addr, host->h_addr_list[0], sizeof sa.sin_addr);
}
