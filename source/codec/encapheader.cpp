/*
 * Reads and writes the encapsulation header, which grows from 24 to 30 bytes for the two commands
 * that IsBigHdr names. Decoding must set the command first, because it decides whether the last
 * two fields are expected. Encoding appends the Cpf payload, if one is set, and takes the length
 * field from it.
 */
#include "encapheader.h"

#include <stdio.h>
#include <string.h>

#include "cpf.h"
#include "trace.h"

const char* ShowEncapCmd(int aCommand)
{
    switch (aCommand) {
    case kEncapCmdNoOperation: return "NoOperation";
    case kEncapCmdListServices: return "ListServices";
    case kEncapCmdListIdentity: return "ListIdentity";
    case kEncapCmdListInterfaces: return "ListInterfaces";
    case kEncapCmdRegisterSession: return "RegisterSession";
    case kEncapCmdUnregisterSession: return "UnregisterSession";
    case kEncapCmdSendRRData: return "SendRRData";
    case kEncapCmdSendUnitData: return "SendUnitData";
    default: {
        static char unknown[16];
        // The longest text is 4 characters, 8 hex digits and the terminator, 13 of the 16 bytes.
        snprintf(unknown, sizeof unknown, "?=0x%x", aCommand);
        return unknown;
    }
    }
}

void Encapsulation::SetSessionHandle(CipUdint aSessionHandle)
{
    TESSEL_TRACE_INFO("%s(%d)\n", __func__, int(aSessionHandle));
    session_handle = aSessionHandle;
}

int Encapsulation::DeserializeEncap(BufReader aSrc)
{
    const uint8_t* begin = aSrc.data();
    // A short header returns 0 and leaves all fields unchanged.
    if (aSrc.size() < ENCAPSULATION_HEADER_LENGTH)
        return 0;

    command = EncapCmd(aSrc.get16());
    length = aSrc.get16();
    session_handle = aSrc.get32();
    status = aSrc.get32();
    memcpy(sender_context, aSrc.data(), sizeof sender_context);
    aSrc += sizeof sender_context;
    options = aSrc.get32();

    // If these 6 bytes are missing, both fields keep their old values and the result is 24, below
    // the 30 of HeaderLength().
    if (IsBigHdr() && aSrc.size() >= ENCAPSULATION_DATA_HEADER_LENGTH - ENCAPSULATION_HEADER_LENGTH) {
        interface_handle = aSrc.get32();
        timeout = aSrc.get16();
    }
    return int(aSrc.data() - begin);
}

int Encapsulation::SerializedCount(int aCtl) const
{
    (void)aCtl;
    return HeaderLength();
}

int Encapsulation::Serialize(BufWriter aOutput, int aCtl) const
{
    (void)aCtl;
    const uint8_t* begin = aOutput.data();
    const Serializeable* body = payload;
    unsigned wire_length = length;
    if (body) {
        // The 6 bytes of interface handle and timeout count as payload on the wire: a 16-byte Cpf
        // in SendRRData gives 22. Without a body the stored length is sent unchanged.
        wire_length = unsigned(body->SerializedCount(0)) + (IsBigHdr() ? 6 : 0);
    }

    aOutput.put16(uint16_t(command))
        .put16(uint16_t(wire_length))
        .put32(session_handle)
        .put32(status)
        .append(sender_context, sizeof sender_context)
        .put32(options);
    if (IsBigHdr())
        aOutput.put32(interface_handle).put16(timeout);
    if (body)
        aOutput += size_t(body->Serialize(aOutput, 0));
    return int(aOutput.data() - begin);
}
