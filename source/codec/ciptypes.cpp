/*
 * Converts single CIP values between memory and wire form, picking the C++ type behind a void
 * pointer from a CipDataType at run time. Both directions take the buffer cursor by reference and
 * return how far it moved. Decoding filters the type through IsDecodableType and checks the size
 * from fixedSize before it reads; where the length is known only after reading, it works on a copy
 * of the cursor. More types can be encoded than decoded.
 */
#include "ciptypes.h"

#include <string.h>

#include <string>

namespace {

/// Wire size of the fixed-size decodable types, 0 for the others.
int fixedSize(CipDataType aType)
{
    // A result of 0 also makes IsDecodableType refuse the type, unless it is a string or a byte
    // array. A size added here needs a matching case in DecodeData, or the value ends in its
    // default branch with -1.
    switch (aType) {
    case kCipBool: case kCipSint: case kCipUsint: case kCipByte:
        return 1;
    case kCipInt: case kCipUint: case kCipWord: case kCipByteArrayLength:
        return 2;
    case kCipDint: case kCipUdint: case kCipDword:
        return 4;
    case kCipLint: case kCipUlint: case kCipLword:
        return 8;
    default:
        return 0;
    }
}

}  // namespace

// aData must point to the very type the case casts to: a std::string for the three string types, a
// ByteBuf for kCipByteArray and kCipByteArrayLength. A result of 0 does not prove that the type
// lacks an encoding, since an empty kCipByteArray gives 0 as well.
int EncodeData(CipDataType aType, const void* aData, BufWriter& aBuf)
{
    uint8_t* begin = aBuf.data();
    const uint8_t* bytes = static_cast<const uint8_t*>(aData);

    switch (aType) {
    case kCipBool: case kCipSint: case kCipUsint: case kCipByte:
        aBuf.put8(*bytes);
        break;
    case kCipInt: case kCipUint: case kCipWord:
        aBuf.put16(*static_cast<const uint16_t*>(aData));
        break;
    case kCipDint: case kCipUdint: case kCipDword:
        aBuf.put32(*static_cast<const uint32_t*>(aData));
        break;
    case kCipReal:
        aBuf.put_float(*static_cast<const float*>(aData));
        break;
    case kCipLint: case kCipUlint: case kCipLword:
        aBuf.put64(*static_cast<const uint64_t*>(aData));
        break;
    case kCipLreal:
        aBuf.put_double(*static_cast<const double*>(aData));
        break;
    case kCipString:
        aBuf.put_STRING(*static_cast<const std::string*>(aData), false);
        break;
    case kCipString2:
        aBuf.put_STRING2(*static_cast<const std::string*>(aData));
        break;
    case kCipShortString:
        aBuf.put_SHORT_STRING(*static_cast<const std::string*>(aData), false);
        break;
    case kCipUsintUsint:
        aBuf.append(bytes, 2);
        break;
    case kCip6Usint:
        aBuf.append(bytes, 6);
        break;
    case kCipByteArray: {
        const ByteBuf* buf = static_cast<const ByteBuf*>(aData);
        aBuf.append(buf->data(), size_t(buf->size()));
        break;
    }
    case kCipByteArrayLength:
        aBuf.put16(uint16_t(static_cast<const ByteBuf*>(aData)->size()));
        break;
    default:
        break;
    }
    return int(aBuf.data() - begin);
}

bool IsDecodableType(CipDataType aType)
{
    switch (aType) {
    case kCipString: case kCipString2: case kCipShortString: case kCipByteArray:
        return true;
    default:
        return fixedSize(aType) != 0;
    }
}

int DecodeData(CipDataType aType, void* aData, BufReader& aBuf)
{
    if (!IsDecodableType(aType)) {
        return -1;
    }

    int need = fixedSize(aType);
    // Strings and byte arrays have need 0 and are checked in their own cases. A kCipUdint with 3
    // bytes left fails here, before anything is read.
    if (need && aBuf.size() < need) {
        return -1;
    }

    const uint8_t* begin = aBuf.data();
    switch (aType) {
    case kCipBool: case kCipSint: case kCipUsint: case kCipByte:
        *static_cast<uint8_t*>(aData) = aBuf.get8();
        break;
    case kCipInt: case kCipUint: case kCipWord:
        *static_cast<uint16_t*>(aData) = aBuf.get16();
        break;
    case kCipDint: case kCipUdint: case kCipDword:
        *static_cast<uint32_t*>(aData) = aBuf.get32();
        break;
    case kCipLint: case kCipUlint: case kCipLword:
        *static_cast<uint64_t*>(aData) = aBuf.get64();
        break;
    case kCipString: case kCipString2: case kCipShortString: {
        // The reader is advanced only when the whole string is there.
        BufReader in = aBuf;
        // The string is built in a local, so a read that throws halfway leaves the caller's string
        // as it was.
        std::string value;
        try {
            if (aType == kCipString) {
                value = in.get_STRING(true);
            }
            else if (aType == kCipShortString) {
                value = in.get_SHORT_STRING(true);
            }
            else {
                value = in.get_STRING2();
            }
        }
        catch (const std::range_error&) {
            return -1;
        }
        *static_cast<std::string*>(aData) = value;
        aBuf = in;
        break;
    }
    case kCipByteArray: {
        ByteBuf* buf = static_cast<ByteBuf*>(aData);
        // The array has no length on the wire, so the caller's ByteBuf sets the count and the rest
        // of the input must match it exactly: 6 bytes left for a 4-byte buffer fail.
        if (aBuf.size() != buf->size()) {
            return -1;
        }
        // An empty array succeeds with 0 bytes consumed; memcpy is skipped because it needs valid
        // pointers even for a count of 0.
        if (buf->size()) {
            memcpy(buf->data(), aBuf.data(), size_t(buf->size()));
            aBuf += size_t(buf->size());
        }
        break;
    }
    case kCipByteArrayLength: {
        // The view may shrink, never grow: memory beyond its current end
        // is not known to belong to it.
        ByteBuf* buf = static_cast<ByteBuf*>(aData);
        // Reading from a copy keeps aBuf in place if the size is refused. With a 10-byte view, a
        // wire value of 6 leaves the same start with size 6 and returns 2, while 12 returns -1.
        BufReader in = aBuf;
        size_t size = in.get16();
        if (ptrdiff_t(size) > buf->size()) {
            return -1;
        }
        *buf = ByteBuf(buf->data(), size);
        aBuf = in;
        break;
    }
    default:
        return -1;
    }
    return int(aBuf.data() - begin);
}
