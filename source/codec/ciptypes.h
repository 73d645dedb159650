#ifndef TESSEL_CODEC_CIPTYPES_H_
#define TESSEL_CODEC_CIPTYPES_H_

/// CIP data types, service codes and class codes, and the generic value
/// codecs EncodeData / DecodeData.

#include <stdint.h>

#include <vector>

#include "byte_bufs.h"
#include "typedefs.h"

typedef std::vector<uint8_t> Bytes;
typedef std::vector<CipWord> Words;

/// Class codes of the objects of this device.
enum CipClassCode {
    kCipIdentityClass = 0x01,
    kCipMessageRouterClass = 0x02,
    kCipAssemblyClass = 0x04,
    kCipConnectionClass = 0x05,
    kCipConnectionManagerClass = 0x06,
    kCipSymbolClass = 0x6B,
    kCipTcpIpInterfaceClass = 0xF5,
    kCipEthernetLinkClass = 0xF6,
};

/// How an attribute's value is encoded on the wire.
enum CipDataType {
    kCipAny = 0x00,
    kCipBool = 0xC1,
    kCipSint = 0xC2,
    kCipInt = 0xC3,
    kCipDint = 0xC4,
    kCipLint = 0xC5,
    kCipUsint = 0xC6,
    kCipUint = 0xC7,
    kCipUdint = 0xC8,
    kCipUlint = 0xC9,
    kCipReal = 0xCA,
    kCipLreal = 0xCB,
    kCipStime = 0xCC,
    kCipDate = 0xCD,
    kCipTimeOfDay = 0xCE,
    kCipDateAndTime = 0xCF,
    kCipString = 0xD0,
    kCipByte = 0xD1,
    kCipWord = 0xD2,
    kCipDword = 0xD3,
    kCipLword = 0xD4,
    kCipString2 = 0xD5,
    kCipFtime = 0xD6,
    kCipLtime = 0xD7,
    kCipItime = 0xD8,
    kCipStringN = 0xD9,
    kCipShortString = 0xDA,
    kCipTime = 0xDB,
    kCipEngUnit = 0xDD,
    kCipStringI = 0xDE,
    kCipUsintUsint = 0xA0,   ///< two consecutive bytes (e.g. a revision)
    kCip6Usint = 0xA2,       ///< six bytes (e.g. a MAC address)
    kCipMemberList = 0xA3,
    kCipByteArray = 0xA4,    ///< the bytes of a ByteBuf, no length prefix
    kCipByteArrayLength = 0xA5,  ///< the size of a ByteBuf as UINT
};

/// Service codes of message-router requests. The type holds every byte a
/// peer can send as a service (0x00 to 0xFF), not only the named codes.
enum CIPServiceCode : uint8_t {
    kGetAttributeAll = 0x01,
    kSetAttributeAll = 0x02,
    kGetAttributeList = 0x03,
    kSetAttributeList = 0x04,
    kReset = 0x05,
    kStart = 0x06,
    kStop = 0x07,
    kCreate = 0x08,
    kDelete = 0x09,
    kMultipleServicePacket = 0x0A,
    kApplyAttributes = 0x0D,
    kGetAttributeSingle = 0x0E,
    kSetAttributeSingle = 0x10,
    kFindNextObjectInstance = 0x11,
    kRestore = 0x15,
    kSave = 0x16,
    kNoOperation = 0x17,
    kGetMember = 0x18,
    kSetMember = 0x19,
    kInsertMember = 0x1A,
    kRemoveMember = 0x1B,
    kGroupSync = 0x1C,
    kForwardClose = 0x4E,
    kUnconnectedSend = 0x52,
    kForwardOpen = 0x54,
    kGetConnectionOwner = 0x5A,
    kLargeForwardOpen = 0x5B,
};

/// A revision: major and minor number (two USINTs on the wire).
struct CipRevision {
    uint8_t major_revision;
    uint8_t minor_revision;
};

/// Writes the value at aData in the wire form of aType; returns the bytes
/// written (0 for the types without an encoding). Throws the writer's
/// overflow_error when aBuf has no room.
int EncodeData(CipDataType aType, const void* aData, BufWriter& aBuf);

/// Reads a value of aType from aBuf into aData; returns the bytes consumed,
/// or -1 when the type cannot be decoded or aBuf does not hold a whole value.
/// On failure neither aData nor aBuf is changed. A kCipByteArrayLength value
/// only resizes the ByteBuf view within its current size: a larger size fails.
int DecodeData(CipDataType aType, void* aData, BufReader& aBuf);

/// True for the types DecodeData can decode.
bool IsDecodableType(CipDataType aType);

#endif  // TESSEL_CODEC_CIPTYPES_H_
