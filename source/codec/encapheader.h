#ifndef TESSEL_CODEC_ENCAPHEADER_H_
#define TESSEL_CODEC_ENCAPHEADER_H_

/// The encapsulation header of EtherNet/IP on TCP and UDP port 44818: the
/// command and status codes and the header codec, for both sides of a
/// session. The adapter's side of the commands is the server's EncapServer
/// (encap.h).

#include <stdint.h>

#include "byte_bufs.h"
#include "sockaddr.h"
#include "typedefs.h"

class Cpf;

/// Port of the TCP listener and the three UDP listeners.
const int kEIP_Reserved_Port = 44818;

/// Size of the encapsulation header.
const int ENCAPSULATION_HEADER_LENGTH = 24;
/// Size of the header of SendRRData and SendUnitData, which includes the
/// interface handle and the timeout.
const int ENCAPSULATION_DATA_HEADER_LENGTH = 30;

/// The only encapsulation protocol version the device speaks.
const unsigned kSupportedProtocolVersion = 1;

/// The command field; any 16-bit value can arrive.
enum EncapCmd : uint16_t {
    kEncapCmdNoOperation = 0x0000,
    kEncapCmdListServices = 0x0004,
    kEncapCmdListIdentity = 0x0063,
    kEncapCmdListInterfaces = 0x0064,
    kEncapCmdRegisterSession = 0x0065,
    kEncapCmdUnregisterSession = 0x0066,
    kEncapCmdSendRRData = 0x006F,
    kEncapCmdSendUnitData = 0x0070,
};

/// Name of a command for traces. An unknown value is shown as "?=0x%x" in a
/// static buffer that is valid until the next call with an unknown value.
const char* ShowEncapCmd(int aCommand);

enum EncapError {
    kEncapErrorSuccess = 0x0000,
    kEncapErrorInvalidOrUnsupportedCommand = 0x0001,
    kEncapErrorInsufficientMemory = 0x0002,
    kEncapErrorIncorrectData = 0x0003,
    kEncapErrorInvalidSessionHandle = 0x0064,
    kEncapErrorInvalidLength = 0x0065,
    kEncapErrorUnsupportedProtocol = 0x0069,
};

/// One decoded encapsulation header (24 bytes, or 30 for SendRRData and
/// SendUnitData).
class Encapsulation : public Serializeable {
public:
    Encapsulation() = default;

    EncapCmd Command() const { return command; }
    void SetCommand(EncapCmd aCommand) { command = aCommand; }
    CipUdint Status() const { return status; }
    void SetStatus(CipUdint aStatus) { status = aStatus; }
    CipUdint Options() const { return options; }
    CipUdint SessionHandle() const { return session_handle; }
    void SetSessionHandle(CipUdint aSessionHandle);
    /// The length field: bytes behind the 24-byte header.
    unsigned PayloadLength() const { return length; }
    /// Sets the length field to aLength, plus 6 for a big header.
    void SetPayloadLength(unsigned aLength) { length = aLength + (IsBigHdr() ? 6 : 0); }
    bool IsBigHdr() const
    {
        return command == kEncapCmdSendRRData || command == kEncapCmdSendUnitData;
    }
    int HeaderLength() const
    {
        return IsBigHdr() ? ENCAPSULATION_DATA_HEADER_LENGTH : ENCAPSULATION_HEADER_LENGTH;
    }
    /// ListIdentity: the requester's maximum response delay in milliseconds
    /// (the first two bytes of the sender context).
    unsigned TimeoutMS() const { return sender_context[0] | (sender_context[1] << 8); }
    CipUdint InterfaceHandle() const { return interface_handle; }
    CipUint Timeout() const { return timeout; }
    const uint8_t* SenderContext() const { return sender_context; }

    // For a client building a request.
    void SetOptions(CipUdint aOptions) { options = aOptions; }
    void SetInterfaceHandle(CipUdint aHandle) { interface_handle = aHandle; }
    void SetTimeout(CipUint aTimeout) { timeout = aTimeout; }
    /// Copies the 8 bytes at aContext.
    void SetSenderContext(const uint8_t* aContext)
    {
        for (int i = 0; i < 8; ++i)
            sender_context[i] = aContext[i];
    }
    /// The packet Serialize() writes behind the header, which then also
    /// gives the length field; null (the default) writes the header alone.
    void SetPayload(Cpf* aPayload) { payload = aPayload; }

    /// Reads the header fields in wire order, the last two only for a big
    /// header and only if they are there; never reads past aSrc. Returns the
    /// number of bytes consumed (compare with HeaderLength()).
    int DeserializeEncap(BufReader aSrc);

    int SerializedCount(int aCtl = 0) const override;
    int Serialize(BufWriter aOutput, int aCtl = 0) const override;

private:
    EncapCmd command = kEncapCmdNoOperation;
    unsigned length = 0;
    CipUdint session_handle = 0;
    CipUdint status = 0;
    uint8_t sender_context[8] = {};
    CipUdint options = 0;
    CipUdint interface_handle = 0;
    CipUint timeout = 0;
    Cpf* payload = nullptr;  ///< not owned; null where the reply is written in place
};

#endif  // TESSEL_CODEC_ENCAPHEADER_H_
