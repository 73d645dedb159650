#ifndef TESTS_NET_STACK_PEER_H_
#define TESTS_NET_STACK_PEER_H_

// A fixture that runs the stack's listeners on 127.0.0.2 and drives its
// service pass, and the client side of the encapsulation protocol.

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

/// Address of the stack under test in this suite.
extern const char* const kStackIp;

/// Ticks seen by the application hook.
extern int g_handle_application_calls;

/// The time the fixture's clock reports to the service pass (microseconds).
extern unsigned g_fake_usecs;

/// An encapsulation message: 24-byte header (length = data size) + data.
Bytes EncapMsg(uint16_t aCommand, uint32_t aSession, const Bytes& aData, uint32_t aStatus = 0,
               uint32_t aOptions = 0);
/// RegisterSession with the given version and flags.
Bytes RegisterSessionMsg(uint16_t aVersion = 1, uint16_t aFlags = 0);

uint16_t Get16(const Bytes& aBytes, size_t aAt);
uint32_t Get32(const Bytes& aBytes, size_t aAt);

class StackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Runs aCount service passes.
    void Pump(int aCount = 1);

    /// A TCP connection to the stack (the stack has not accepted it yet).
    int Connect();
    /// Connects and runs passes until the stack holds the connection.
    int ConnectAccepted();
    void SendAll(int aSocket, const Bytes& aBytes);
    /// Runs passes until aCount reply bytes have arrived (or about 2 s);
    /// returns what arrived.
    Bytes ReadReply(int aSocket, size_t aCount);
    /// Sends aRequest and returns the reply of aReplySize bytes.
    Bytes Exchange(int aSocket, const Bytes& aRequest, size_t aReplySize);
    /// Runs some passes and reports whether nothing at all has arrived.
    bool NothingArrives(int aSocket);
    /// Runs passes until the stack closes the connection (or about 2 s).
    bool ClosedByStack(int aSocket);
    /// Registers a session on the connection; returns the handle.
    uint32_t Register(int aSocket);

    /// Number of occupied session slots.
    int UsedSlots();

    std::vector<int> clients_;
};

#endif  // TESTS_NET_STACK_PEER_H_
