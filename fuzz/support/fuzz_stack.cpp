/*
 * Gives each input a freshly started stack: the constructor clears what lives in globals, starts
 * the stack and applies fixed settings, and the destructor shuts it down. The clock is
 * process-wide and stands still unless a target advances it. ConnectionManagerRequest wraps
 * request data in a packet, passes it to the stack and unwraps the reply, so a Stack must be alive
 * around it. Broken properties end in Fail, which does not return.
 */
#include "fuzz_stack.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cipcommon.h"
#include "cpf.h"
#include "cpf_dispatch.h"
#include "encap.h"
#include "cipidentity.h"
#include "ciptcpipinterface.h"
#include "networkhandler.h"
#include "assemblies.h"
#include "tessel_api.h"
#include "trace.h"

namespace fuzz {

namespace {

// The adapter's built-in settings.
const char* const kIpAddress = "10.10.10.253";
const char* const kNetworkMask = "255.255.255.0";
const char* const kGateway = "0.0.0.1";
const char* const kHostName = "kestrel";
const char* const kDomainName = "local";
const uint8_t kMac[6] = {0x00, 0x15, 0xC5, 0xBF, 0xD0, 0x87};
const uint32_t kSerialNumber = 123456789;
const CipUint kInactivityTimeoutSecs = 120;

// Starts at zero and moves only through AdvanceClock; being unsigned, it wraps to zero past its
// maximum.
unsigned s_usecs;

unsigned fuzzClock()
{
    return s_usecs;
}

}  // namespace

void Quiet()
{
    // Every Stack constructor comes through here, so the flag keeps the redirection to one time
    // per process.
    static bool done = false;
    if (done)
        return;
    done = true;
    // Installed before the tracing check, so a traced run keeps the same time as a quiet one.
    SetUsecsClock(fuzzClock);
    // FUZZ_TRACE=1 shows the stack's traces, to see the road an input takes.
    if (Tracing())
        return;
    if (!freopen("/dev/null", "w", stdout))
        abort();
    g_TESSEL_TRACE_LEVEL = 0;
}

bool Tracing()
{
    const char* trace = getenv("FUZZ_TRACE");
    return trace && *trace == '1';
}

void AdvanceClock(unsigned aUsecs)
{
    s_usecs += aUsecs;
}

Stack::Stack()
{
    Quiet();
    // These buffers are globals that outlive a Stack, so data written by the previous input would
    // otherwise still be there.
    memset(g_assembly_data064, 0, sizeof g_assembly_data064);
    memset(g_assembly_data096, 0, sizeof g_assembly_data096);
    memset(g_assembly_data097, 0, sizeof g_assembly_data097);
    memset(g_assembly_data09A, 0, sizeof g_assembly_data09A);
    CipTCPIPInterfaceInstance::inactivity_timeout_secs = kInactivityTimeoutSecs;
    g_current_usecs = 0;

    CipStackInit(0x1234);
    // The same input takes the same road every time.
    srand(1);
    ConfigureNetworkInterface(kIpAddress, kNetworkMask, kGateway);
    ConfigureDomainName(kDomainName);
    ConfigureHostName(kHostName);
    ConfigureMacAddress(kMac);
    SetDeviceSerialNumber(kSerialNumber);
    if (ApplicationInitialization() != kEipStatusOk)
        Fail("stack", "the application's assemblies cannot be created");
}

Stack::~Stack()
{
    ShutdownCipStack();
}

const uint8_t kInputOnlyOpen[60] = {
    0x0A, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x01, 0x01, 0x37, 0x13, 0x04, 0x03,
    0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x0A, 0x48, 0xA0, 0x86, 0x01, 0x00,
    0xE2, 0x49, 0x01, 0x0C, 0x34, 0x04, 0x60, 0xEA, 0x0C, 0x00, 0xE9, 0xFD, 0x81, 0x02, 0x20, 0x04,
    0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x02, 0xC0, 0xC1, 0xC2, 0xC3,
};

namespace {

// Low byte first: 0x1234 is stored as 34 12.
void put16(uint8_t* aAt, unsigned aValue)
{
    aAt[0] = uint8_t(aValue);
    aAt[1] = uint8_t(aValue >> 8);
}

}  // namespace

bool ConnectionManagerRequest(uint8_t aService, const uint8_t* aData, size_t aSize, std::vector<uint8_t>* aReply)
{
    static uint8_t buffer[TESSEL_ETHERNET_BUFFER_SIZE];
    // Item count, null address item (type and length), then the data item's type and length: 10
    // bytes.
    const size_t items = 2 + 4 + 4;
    const size_t header = 6;  // service, path size, class 6, instance 1
    uint8_t* cpf = buffer + ENCAPSULATION_DATA_HEADER_LENGTH;
    size_t room = sizeof buffer - ENCAPSULATION_DATA_HEADER_LENGTH - items - header;
    // Longer request data is cut to fit, not refused, and the data item's length below follows the
    // cut size.
    if (aSize > room)
        aSize = room;
    put16(cpf, 2);
    put16(cpf + 2, kCpfIdNullAddress);
    put16(cpf + 4, 0);
    put16(cpf + 6, kCpfIdUnconnectedDataItem);
    put16(cpf + 8, unsigned(header + aSize));
    uint8_t* mr = cpf + items;
    // The path size counts 16-bit words: 2 stands for the four bytes after it.
    const uint8_t path[] = {aService, 2, 0x20, 0x06, 0x24, 0x01};
    memcpy(mr, path, sizeof path);
    memcpy(mr + header, aData, aSize);

    Cpf packet(SockAddr(50000, kPeerAddress), 2);
    EncapResult result =
        NotifyCommonPacketFormat(&packet, BufReader(cpf, items + header + aSize),
                                 BufWriter(cpf, sizeof buffer - ENCAPSULATION_DATA_HEADER_LENGTH));
    if (!result.IsReply() || result.Status() != kEncapErrorSuccess)
        return false;
    int n = result.Payload();
    // Past the items: the null address item, the data item's type and length.
    BufReader in(cpf, size_t(n));
    in += 2 + 4;
    in += 2;
    // Reading the length also steps past it, so in now starts at the message-router reply.
    size_t length = in.get16();
    if (length > size_t(in.size()))
        Fail("stack", "a reply whose data item runs past the packet");
    // Copied out, because the next call reuses the static buffer.
    aReply->assign(in.data(), in.data() + length);
    return true;
}

void Fail(const char* aTarget, const std::string& aWhat)
{
    fprintf(stderr, "\n%s: PROPERTY BROKEN: %s\n", aTarget, aWhat.c_str());
    fflush(stderr);
    abort();
}

std::string Hex(const uint8_t* aData, size_t aSize)
{
    std::string text;
    // Two digits, a space and the terminator.
    char byte[4];
    for (size_t i = 0; i < aSize; ++i) {
        snprintf(byte, sizeof byte, "%02x ", aData[i]);
        text += byte;
    }
    return text;
}

}  // namespace fuzz
