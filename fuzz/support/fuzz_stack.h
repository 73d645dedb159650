#ifndef FUZZ_SUPPORT_FUZZ_STACK_H_
#define FUZZ_SUPPORT_FUZZ_STACK_H_

/// What every fuzz target shares: quiet output, the stack started and
/// configured the way the adapter program does it, a clock the target
/// drives, and the report of a broken property.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

/// Once per process: standard output (traces, hex dumps) goes to /dev/null,
/// traces are off, the stack clock is the target's own. With FUZZ_TRACE=1 in
/// the environment, output and traces stay on.
void Quiet();

/// The stack from start-up to shutdown, as the adapter program sees it:
/// CipStackInit, the default network, host, domain, MAC and serial number
/// settings, the application's assemblies; application buffers and shared
/// attribute values back at their start-up values. Constructing one per
/// input resets every table a previous input may have changed.
class Stack {
public:
    Stack();
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
};

/// True when FUZZ_TRACE=1: a target may tell what an input did.
bool Tracing();

/// A Forward Open of the input-only connection point 150/100/151 with its
/// configuration data, as a scanner sends it: both directions point to
/// point at 100 ms, O->T the 4-byte heartbeat, T->O the 480-byte image.
extern const uint8_t kInputOnlyOpen[60];

/// One request to the Connection Manager (class 6, instance 1) with aSize
/// bytes of request data, in a SendRRData packet of session 2 from the TCP
/// peer 127.0.0.1:50000 at its place in the receive buffer, the reply
/// written over it. False when the packet was answered with an encapsulation
/// status; otherwise *aReply holds the message-router reply.
bool ConnectionManagerRequest(uint8_t aService, const uint8_t* aData, size_t aSize, std::vector<uint8_t>* aReply);

/// The address of that TCP peer (host order).
const uint32_t kPeerAddress = 0x7F000001;

/// Advances the clock that the network handler reads by aUsecs.
void AdvanceClock(unsigned aUsecs);

/// Reports a broken property (a round trip that does not read back the same,
/// a reply larger than its buffer, ...) and aborts, so that libFuzzer keeps
/// the input as a crash.
[[noreturn]] void Fail(const char* aTarget, const std::string& aWhat);

/// Hex text of a byte range, for failure reports.
std::string Hex(const uint8_t* aData, size_t aSize);

}  // namespace fuzz

#endif  // FUZZ_SUPPORT_FUZZ_STACK_H_
