#ifndef TESTS_SUPPORT_STACK_STACK_PEER_H_
#define TESTS_SUPPORT_STACK_STACK_PEER_H_

// A fixture that runs the stack's listeners on 127.0.0.2 and drives its
// service pass; the client side is in encap_peer.h (tests/support).

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "encap_peer.h"

/// Address of the stack under test with this fixture.
extern const char* const kStackIp;

/// An unused UDP port on kStackIp.
int FreeUdpPort();

/// Ticks seen by the application hook.
extern int g_handle_application_calls;

/// The time the fixture's clock reports to the service pass (microseconds).
extern unsigned g_fake_usecs;

class StackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Runs aCount service passes.
    void Pump(int aCount = 1);
    /// One service pass, for the waits of encap_peer.h.
    const ::Pump pump_ = [this] { Pump(); };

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

#endif  // TESTS_SUPPORT_STACK_STACK_PEER_H_
