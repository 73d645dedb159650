#ifndef TESTS_SUPPORT_CIP_CLIENT_H_
#define TESTS_SUPPORT_CIP_CLIENT_H_

// A scanner's side of explicit messaging for the tests: one
// TCP connection with a registered session that sends message-router
// requests in SendRRData and decodes the replies. The stack is either run in
// the test's own thread (the pump runs its service pass) or in another
// process (the pump just waits).

#include <stdint.h>

#include <string>
#include <vector>

#include "encap_peer.h"

/// An 8-bit (or 16-bit, for larger ids) logical path: class, instance and,
/// when aAttribute >= 0, attribute.
Bytes LogicalPath(int aClass, int aInstance, int aAttribute = -1);

/// A ListIdentity request whose sender context carries aMaxDelayMSecs (the
/// requester's maximum reply delay) and then the bytes 5A A5 3C C3 0F F0.
Bytes ListIdentityRequest(uint16_t aMaxDelayMSecs);

/// The decoded parts of one SendRRData reply.
struct CipReply {
    bool received = false;     ///< a whole reply came back
    uint32_t encap_status = 0;
    int reply_service = -1;
    int general_status = -1;
    int additional_count = -1;
    Bytes data;                ///< the message-router response data
};

class CipClient {
public:
    CipClient(const char* aIp, Pump aPump);
    ~CipClient();
    CipClient(const CipClient&) = delete;
    CipClient& operator=(const CipClient&) = delete;

    /// Connects and registers a session; false if either failed.
    bool Open();
    /// The same on a TCP socket of the caller's (for example one made in
    /// another network namespace); the client owns it from here on.
    bool Open(int aSocket);

    /// One request: service, path bytes, request data.
    CipReply Request(uint8_t aService, const Bytes& aPath, const Bytes& aData = {});
    CipReply Get(int aClass, int aInstance, int aAttribute)
    {
        return Request(0x0E, LogicalPath(aClass, aInstance, aAttribute));
    }
    CipReply Set(int aClass, int aInstance, int aAttribute, const Bytes& aData)
    {
        return Request(0x10, LogicalPath(aClass, aInstance, aAttribute), aData);
    }
    CipReply GetAll(int aClass, int aInstance) { return Request(0x01, LogicalPath(aClass, aInstance)); }

    /// Sends a whole encapsulation message and reads the one that comes
    /// back (empty if none within about 2 s).
    Bytes Exchange(const Bytes& aMessage);

    int fd() const { return m_fd; }
    uint32_t session() const { return m_session; }

private:
    std::string m_ip;
    Pump m_pump;
    int m_fd = -1;
    uint32_t m_session = 0;
};

/// Hex text of a byte range ("01 02 ..."), for failure messages.
std::string Hex(const Bytes& aBytes);

#endif  // TESTS_SUPPORT_CIP_CLIENT_H_
