#ifndef TESSEL_SERVER_SOCKETS_UDP_SOCKET_POOL_H_
#define TESSEL_SERVER_SOCKETS_UDP_SOCKET_POOL_H_

/// The pool of shared UDP sockets for I/O data: one socket per local
/// address, held by every connection that sends or receives on it, with the
/// multicast groups joined on them. Every socket of the pool is polled
/// (sockets.h).

#include <stdint.h>

#include <vector>

#include "byte_bufs.h"
#include "sockaddr.h"
#include "typedefs.h"

/// One shared UDP socket (interface entry), or one multicast group joined on
/// such a socket (group entry).
class UdpSocket {
public:
    UdpSocket(const SockAddr& aSockAddr, int aSocket)
        : m_sockaddr(aSockAddr), m_socket(aSocket), m_ref_count(1), m_underlying(nullptr)
    {
    }

    /// Sends the reader's bytes as one datagram to aAddr.
    EipStatus Send(const SockAddr& aAddr, const BufReader& aReader);
    /// Receives one datagram into the writer's space, the sender into *aAddr;
    /// the byte count, or -1 with errno set (EAGAIN when nothing is queued).
    int Recv(SockAddr* aAddr, const BufWriter& aWriter);

    const SockAddr& SocketAddress() const { return m_sockaddr; }
    int h() const { return m_socket; }
    int RefCount() const { return m_ref_count; }

private:
    friend class UdpSocketMgr;

    SockAddr m_sockaddr;       ///< bound local address, or group address and port
    int m_socket;              ///< a group entry carries its interface entry's descriptor
    int m_ref_count;           ///< number of holders
    UdpSocket* m_underlying;   ///< the interface entry of a group entry
};

/// Hands out shared, reference-counted UDP sockets for I/O connections.
class UdpSocketMgr {
public:
    typedef std::vector<UdpSocket*> sockets;

    /// A socket bound to aSockAddr; with aMulticast, the group entry of that
    /// group joined on it. Null on failure. Match each with ReleaseSocket.
    static UdpSocket* GrabSocket(const SockAddr& aSockAddr, const SockAddr* aMulticast);
    /// Drops one reference; false when the entry is in neither list.
    static bool ReleaseSocket(UdpSocket* aUdpSocket);
    /// The interface entries, which the service pass polls.
    static sockets& GetAllSockets() { return m_sockets; }

    /// What a new socket needs of the network interface: its address
    /// (network byte order; INADDR_ANY leaves the default route) for the
    /// multicast traffic, and the multicast time-to-live.
    struct Interface {
        uint32_t ip_address;
        int ttl;
    };
    typedef Interface (*InterfaceSource)();
    /// Sets where those settings are read: whenever a socket is created or
    /// a group joined, so that a changed setting applies from the next one.
    /// Null (the start) reads INADDR_ANY and 1. The TCP/IP Interface object
    /// sets itself as the source.
    static void SetInterfaceSource(InterfaceSource aSource);

private:
    static int createSocket(const SockAddr& aSockAddr);
    static UdpSocket* alloc(const SockAddr& aSockAddr, int aSocket);
    static void free(UdpSocket* aUdpSocket);
    static UdpSocket* find(const SockAddr& aSockAddr, const sockets& aList);
    static Interface interfaceSettings();

    static sockets m_sockets;    ///< interface entries
    static sockets m_multicast;  ///< group entries
    static sockets m_free;       ///< group entries kept for reuse
    static InterfaceSource m_interface;

    /// Returns the entries to the heap at process exit.
    struct AtExit {
        ~AtExit();
    };
    static AtExit m_at_exit;
};

#endif  // TESSEL_SERVER_SOCKETS_UDP_SOCKET_POOL_H_
