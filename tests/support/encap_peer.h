#ifndef TESTS_SUPPORT_ENCAP_PEER_H_
#define TESTS_SUPPORT_ENCAP_PEER_H_

/// The client side of the EtherNet/IP encapsulation protocol for tests that
/// drive the adapter's stack over real sockets, built on the codec library
/// (tessel_codec). The stack under test runs in
/// the test's own thread, so every wait here runs the stack's service pass
/// (the pump) between polls; each wait is bounded (about 2 s).

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

using Bytes = std::vector<uint8_t>;

/// Runs one service pass of the stack under test.
using Pump = std::function<void()>;

/// An encapsulation message: the 24-byte header (length = data size, sender
/// context C0 C1 .. C7) followed by aData.
Bytes EncapMsg(uint16_t aCommand, uint32_t aSession, const Bytes& aData, uint32_t aStatus = 0,
               uint32_t aOptions = 0);
/// RegisterSession with the given protocol version and option flags.
Bytes RegisterSessionMsg(uint16_t aVersion = 1, uint16_t aFlags = 0);

/// The data of SendRRData (and SendUnitData): interface handle 0, timeout 5,
/// then the CPF packet aCpf.
Bytes RRDataBody(const Bytes& aCpf);
/// A CPF packet of two items: the null address item and an unconnected
/// data item holding aMessage.
Bytes UnconnectedCpf(const Bytes& aMessage);
/// A message-router request: service, path size in words, path, data. The
/// path is taken as raw bytes, so that a test can also send paths the codec
/// would never write (odd length, unknown segments).
Bytes MrRequest(uint8_t aService, const Bytes& aPath, const Bytes& aData = {});

/// Appends a little-endian field to a request.
void Put16(Bytes* aOut, unsigned aValue);
void Put32(Bytes* aOut, uint32_t aValue);

/// Little-endian fields of a reply (throws std::out_of_range past the end).
uint16_t Get16(const Bytes& aBytes, size_t aAt);
uint32_t Get32(const Bytes& aBytes, size_t aAt);

/// A TCP connection to aIp:aPort; -1 on failure.
int TcpConnect(const char* aIp, int aPort);
/// Sends all of aBytes (no SIGPIPE); false if that failed.
bool SendAll(int aSocket, const Bytes& aBytes);
/// Pumps until aCount bytes have arrived on aSocket, the stream ends, or
/// time is up; returns what arrived.
Bytes ReadWhilePumping(int aSocket, size_t aCount, const Pump& aPump);
/// Pumps some passes; true when nothing at all arrived meanwhile.
bool NothingArrivesWhilePumping(int aSocket, const Pump& aPump);
/// Pumps until the stack ends the stream (end of file or reset); false if it
/// is still open when time is up. Bytes arriving before the end are skipped.
bool ClosedWhilePumping(int aSocket, const Pump& aPump);

/// A UDP socket on 127.0.0.1 (ephemeral port) for datagram requests.
class UdpPeer {
public:
    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool SendTo(const char* aIp, int aPort, const Bytes& aBytes);
    /// Pumps until a datagram arrives or time is up (aMaxPasses passes of
    /// about 1 ms each); returns it, empty if none came.
    Bytes ReceiveWhilePumping(const Pump& aPump, int aMaxPasses = 2000);

    int fd() const { return m_fd; }

private:
    int m_fd;
};

#endif  // TESTS_SUPPORT_ENCAP_PEER_H_
