#ifndef TESTS_SUPPORT_STACK_CONN_FIXTURE_H_
#define TESTS_SUPPORT_STACK_CONN_FIXTURE_H_

// The stack configured like the adapter (the application's own six
// assemblies, the input-only point 150/100/151) with its listeners on 127.0.0.8, run in the test's own
// thread on a clock the test moves; a scanner with a registered session;
// builders of Forward Open / Forward Close requests and I/O datagrams; a
// UDP peer that plays the scanner's I/O side.

#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "input_image.h"
#include "cip_client.h"
#include "cipconnection.h"
#include "fo_builders.h"
#include "typedefs.h"

extern const char* const kConnDeviceIp;

/// What the application hooks saw.
struct ConnHookLog {
    int opened = 0;
    int timed_out = 0;
    int closed = 0;
    std::vector<uint32_t> run_idle;
    int after_received = 0;
    int last_instance = 0;
    OpMode last_mode = kOpModeUnknown;
    EipStatus after_received_result = kEipStatusOk;  ///< what the hook answers
};
extern ConnHookLog g_conn_hooks;

/// A UDP socket on aIp (ephemeral port) for a scanner's I/O side.
class IoPeer {
public:
    explicit IoPeer(const char* aIp = "127.0.0.1");
    ~IoPeer();
    IoPeer(const IoPeer&) = delete;
    IoPeer& operator=(const IoPeer&) = delete;

    int Port() const { return m_port; }
    bool Send(const Bytes& aBytes, const char* aIp = kConnDeviceIp, int aPort = 2222);
    /// Every datagram queued now (loopback delivers at once).
    std::vector<Bytes> Drain();

private:
    int m_fd = -1;
    int m_port = 0;
};

class ConnStack : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// One service pass without moving the clock.
    static void PumpOnce();
    /// Moves the clock on and runs one pass (its due ticks).
    static void Advance(uint64_t aUSecs);

    /// Opens the input-only point with aRequest, asking for T->O datagrams
    /// at aPeer.
    CmReply Open(const ForwardOpen& aRequest, const IoPeer& aPeer, CipClient* aClient = nullptr);

    /// A second scanner connecting from aSourceIp (a loopback address).
    std::unique_ptr<CipClient> ClientFrom(const char* aSourceIp);

    std::unique_ptr<CipClient> scanner;
};

#endif  // TESTS_SUPPORT_STACK_CONN_FIXTURE_H_
