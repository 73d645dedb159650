#include "udp_socket_pool.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>

#include "sockets.h"
#include "trace.h"

UdpSocketMgr::sockets UdpSocketMgr::m_sockets;
UdpSocketMgr::sockets UdpSocketMgr::m_multicast;
UdpSocketMgr::sockets UdpSocketMgr::m_free;
UdpSocketMgr::InterfaceSource UdpSocketMgr::m_interface;

// Defined after the lists, so it is destroyed before them.
UdpSocketMgr::AtExit UdpSocketMgr::m_at_exit;

UdpSocketMgr::AtExit::~AtExit()
{
    // Each entry is in exactly one of the lists.
    for (sockets* list : {&m_sockets, &m_multicast, &m_free}) {
        for (UdpSocket* entry : *list)
            delete entry;
        list->clear();
    }
}

EipStatus UdpSocket::Send(const SockAddr& aAddr, const BufReader& aReader)
{
    return SendUdpData(aAddr, m_socket, aReader);
}

int UdpSocket::Recv(SockAddr* aAddr, const BufWriter& aWriter)
{
    socklen_t len = kSockAddrSize;
    return int(recvfrom(m_socket, aWriter.data(), size_t(aWriter.capacity()), MSG_DONTWAIT, *aAddr, &len));
}

UdpSocket* UdpSocketMgr::GrabSocket(const SockAddr& aSockAddr, const SockAddr* aMulticast)
{
    UdpSocket* iface = find(aSockAddr, m_sockets);
    if (iface) {
        ++iface->m_ref_count;
    }
    else {
        int sock = createSocket(aSockAddr);
        if (sock < 0) {
            TESSEL_TRACE_ERR("%s: returning NULL\n", __func__);
            return nullptr;
        }
        iface = alloc(aSockAddr, sock);
        m_sockets.push_back(iface);
    }

    if (!aMulticast)
        return iface;

    UdpSocket* group = find(*aMulticast, m_multicast);
    if (group) {
        ++group->m_ref_count;
        return group;
    }

    in_addr if_addr;
    if_addr.s_addr = interfaceSettings().ip_address;
    setsockopt(iface->m_socket, IPPROTO_IP, IP_MULTICAST_IF, &if_addr, sizeof if_addr);

    ip_mreq mreq;
    mreq.imr_multiaddr.s_addr = htonl(aMulticast->Addr());
    mreq.imr_interface.s_addr = htonl(iface->m_sockaddr.Addr());
    if (setsockopt(iface->m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        TESSEL_TRACE_ERR("%s[%d]: unable to add group %s to interface %s\n", __func__, iface->m_socket,
                         aMulticast->AddrStr().c_str(), iface->m_sockaddr.AddrStr().c_str());
        ReleaseSocket(iface);
        return nullptr;
    }
    TESSEL_TRACE_ERR("%s[%d]: added group %s:%d membership to interface %s:%d OK.\n", __func__,
                     iface->m_socket, aMulticast->AddrStr().c_str(), int(aMulticast->Port()),
                     iface->m_sockaddr.AddrStr().c_str(), int(iface->m_sockaddr.Port()));

    uint8_t loop = 0;
    setsockopt(iface->m_socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    group = alloc(*aMulticast, iface->m_socket);
    group->m_underlying = iface;
    m_multicast.push_back(group);
    return group;
}

bool UdpSocketMgr::ReleaseSocket(UdpSocket* aUdpSocket)
{
    UdpSocket* iface = nullptr;

    auto in_multicast = m_multicast.end();
    if (aUdpSocket->m_sockaddr.IsMulticast())
        in_multicast = std::find(m_multicast.begin(), m_multicast.end(), aUdpSocket);

    if (in_multicast != m_multicast.end()) {
        UdpSocket* group = aUdpSocket;
        iface = group->m_underlying;
        if (--group->m_ref_count <= 0) {
            m_multicast.erase(in_multicast);
            free(group);

            ip_mreq mreq;
            mreq.imr_multiaddr.s_addr = htonl(group->m_sockaddr.Addr());
            mreq.imr_interface.s_addr = htonl(iface->m_sockaddr.Addr());
            if (setsockopt(iface->m_socket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
                TESSEL_TRACE_WARN("%s: unable to drop membership of group %s from interface %s\n", __func__,
                                  group->m_sockaddr.AddrStr().c_str(), iface->m_sockaddr.AddrStr().c_str());
            }
            else {
                TESSEL_TRACE_INFO("%s: dropped group %s:%d from interface %s:%d OK.\n", __func__,
                                  group->m_sockaddr.AddrStr().c_str(), int(group->m_sockaddr.Port()),
                                  iface->m_sockaddr.AddrStr().c_str(), int(iface->m_sockaddr.Port()));
            }
        }
    }
    else if (std::find(m_sockets.begin(), m_sockets.end(), aUdpSocket) != m_sockets.end()) {
        iface = aUdpSocket;
    }

    if (!iface) {
        TESSEL_TRACE_ERR("%s[%d]: ERROR releasing %s:%d\n", __func__, aUdpSocket->m_socket,
                         aUdpSocket->m_sockaddr.AddrStr().c_str(), int(aUdpSocket->m_sockaddr.Port()));
        return false;
    }
    --iface->m_ref_count;
    return true;
}

int UdpSocketMgr::createSocket(const SockAddr& aSockAddr)
{
    int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0) {
        TESSEL_TRACE_ERR("%s: errno creating UDP socket: '%s'\n", __func__, strerrno().c_str());
        return -1;
    }
    SocketAsync(sock, true);

    if (bind(sock, aSockAddr, kSockAddrSize) < 0) {
        TESSEL_TRACE_ERR("%s[%d]: bind(%s:%d) errno: '%s'\n", __func__, sock, aSockAddr.AddrStr().c_str(),
                         int(aSockAddr.Port()), strerrno().c_str());
        CloseSocket(sock);
        return -1;
    }

    // Multicast leaves by the configured interface, not by the default route.
    const Interface settings = interfaceSettings();
    in_addr if_addr;
    if_addr.s_addr = settings.ip_address;
    if (if_addr.s_addr != INADDR_ANY &&
        setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &if_addr, sizeof if_addr) < 0) {
        TESSEL_TRACE_WARN("%s[%d]: could not set the multicast interface, errno: '%s'\n", __func__, sock,
                          strerrno().c_str());
    }

    int ttl = settings.ttl;
    if (ttl != 1) {
        uint8_t ttl_byte = uint8_t(ttl);
        if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl_byte, sizeof ttl_byte) < 0) {
            TESSEL_TRACE_ERR("%s[%d]: could not set TTL to: %d, errno: '%s'\n", __func__, sock, ttl,
                             strerrno().c_str());
            CloseSocket(sock);
            return -1;
        }
    }

    master_set_add("UDP", sock);
    return sock;
}

UdpSocket* UdpSocketMgr::alloc(const SockAddr& aSockAddr, int aSocket)
{
    if (m_free.empty())
        return new UdpSocket(aSockAddr, aSocket);
    UdpSocket* entry = m_free.back();
    m_free.pop_back();
    return new (entry) UdpSocket(aSockAddr, aSocket);
}

void UdpSocketMgr::free(UdpSocket* aUdpSocket)
{
    m_free.push_back(aUdpSocket);
}

UdpSocket* UdpSocketMgr::find(const SockAddr& aSockAddr, const sockets& aList)
{
    for (UdpSocket* entry : aList) {
        if (entry->m_sockaddr == aSockAddr)
            return entry;
    }
    return nullptr;
}

void UdpSocketMgr::SetInterfaceSource(InterfaceSource aSource)
{
    m_interface = aSource;
}

UdpSocketMgr::Interface UdpSocketMgr::interfaceSettings()
{
    if (m_interface)
        return m_interface();
    return Interface{INADDR_ANY, 1};
}
