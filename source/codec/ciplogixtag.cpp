/*
 * Converts between tag names as text and request paths made of symbol and member segments.
 * Encoding and validation share one walker, walkName(), which runs with a writer to produce bytes
 * and without one to check syntax, so the two cannot disagree on what a name is. Decoding rebuilds
 * the dotted name, collects the trailing indices and then passes the name through that same check.
 */
#include "ciplogixtag.h"

#include <string.h>

namespace {

const uint8_t kSymbolSegment = 0x91;
// The 8-bit form is a type byte and a value byte; the 16- and 32-bit forms put a pad byte between
// type and value. That gives 2, 4 or 6 bytes, so a member keeps the path length even.
const uint8_t kMember8 = 0x28;
const uint8_t kMember16 = 0x29;
const uint8_t kMember32 = 0x2A;

bool isIdentStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isIdentChar(char c)
{
    return isIdentStart(c) || (c >= '0' && c <= '9');
}

/// One identifier at *aText; advances past it and returns its length, or 0.
int scanIdentifier(const char** aText)
{
    const char* p = *aText;
    if (!isIdentStart(*p)) {
        return 0;
    }
    while (isIdentChar(*p)) {
        ++p;
    }
    int length = int(p - *aText);
    // A name of 41 characters is refused, not cut. *aText is left where it was on failure.
    if (length > kLogixMaxIdentifierLength) {
        return 0;
    }
    *aText = p;
    return length;
}

/// An index list "[n(,n){0,2}]" at *aText; advances past it. False when
/// the list is malformed or a number does not fit 32 bits.
bool scanIndices(const char** aText, uint32_t* aIndex, int* aCount)
{
    const char* p = *aText + 1;  // past '['
    int count = 0;
    for (;;) {
        // Each round needs a digit first, which refuses "[]" and "[1,]". The count test stops a
        // fourth number before it would be stored past aIndex[2].
        if (*p < '0' || *p > '9' || count == 3) {
            return false;
        }
        uint64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + uint64_t(*p - '0');
            // Tested after every digit, so value is at most 0xFFFFFFFF before the next
            // multiplication and the 64-bit arithmetic cannot wrap, however many digits follow.
            if (value > 0xFFFFFFFFu) {
                return false;
            }
            ++p;
        }
        aIndex[count++] = uint32_t(value);
        if (*p == ']') {
            break;
        }
        if (*p != ',') {
            return false;
        }
        ++p;
    }
    *aText = p + 1;
    *aCount = count;
    return true;
}

void putMember(BufWriter& aOutput, uint32_t aValue)
{
    if (aValue <= 0xFF) {
        aOutput.put8(kMember8).put8(uint8_t(aValue));
    }
    else if (aValue <= 0xFFFF) {
        aOutput.put8(kMember16).put8(0).put16(uint16_t(aValue));
    }
    else {
        aOutput.put8(kMember32).put8(0).put32(aValue);
    }
}

/// Walks aName; with aOutput writes the path. Returns the bytes (or 0 when
/// not writing), -1 for a name outside the syntax.
int walkName(const char* aName, BufWriter* aOutput)
{
    if (!aName || strlen(aName) > size_t(kLogixMaxTagNameLength)) {
        return -1;
    }
    const uint8_t* begin = aOutput ? aOutput->data() : nullptr;
    const char* p = aName;
    bool first = true;
    for (;;) {
        const char* start = p;
        // The prefix is skipped before the scan but start stays in front of it, so "Program:Main"
        // becomes one segment of 12 characters and the 40-character limit applies to "Main" alone.
        // The largest length is 48, which fits the length byte.
        if (first && strncmp(p, "Program:", 8) == 0) {
            p += 8;
        }
        if (scanIdentifier(&p) == 0) {
            return -1;
        }
        size_t length = size_t(p - start);
        if (aOutput) {
            aOutput->put8(kSymbolSegment).put8(uint8_t(length));
            aOutput->append(reinterpret_cast<const uint8_t*>(start), length);
            if (length & 1) {
                aOutput->put8(0);
            }
        }
        if (*p == '[') {
            uint32_t index[3];
            int count = 0;
            if (!scanIndices(&p, index, &count)) {
                return -1;
            }
            for (int i = 0; aOutput && i < count; ++i) {
                putMember(*aOutput, index[i]);
            }
        }
        if (*p == '\0') {
            break;
        }
        if (*p != '.') {
            return -1;
        }
        ++p;
        first = false;
    }
    // "Program:Main.x[300]" gives 14 bytes for the first symbol, 4 for "x" with its pad and 4 for
    // the index 300, so 22.
    return aOutput ? int(aOutput->data() - begin) : 0;
}

}  // namespace

bool IsLogixTagName(const char* aName)
{
    return walkName(aName, nullptr) == 0;
}

// aOutput is a copy, so the caller advances its own writer by the result. On -1 the buffer may
// already hold the segments written before the error.
int EncodeLogixTagPath(const char* aName, BufWriter aOutput)
{
    try {
        return walkName(aName, &aOutput);
    }
    catch (const std::overflow_error&) {
        return -1;
    }
}

// *aRef is filled while reading, so its contents count only when the result is true.
bool DecodeLogixTagPath(BufReader aPath, LogixTagRef* aRef)
{
    size_t used = 0;
    aRef->name[0] = '\0';
    aRef->index_count = 0;
    try {
        while (aPath.size() > 0) {
            uint8_t segment = aPath.get8();
            if (segment == kSymbolSegment) {
                // "a[1].b" can be encoded, but its path is refused here.
                if (aRef->index_count) {
                    // Indices inside a member chain are not served.
                    return false;
                }
                size_t length = aPath.get8();
                // The extra 1 is room for the dot. It keeps used at 255 or less, so the terminator
                // still fits in name.
                if (length == 0 || length > size_t(kLogixMaxTagNameLength) ||
                    used + length + 1 > size_t(kLogixMaxTagNameLength)) {
                    return false;
                }
                // memcpy() below does not go through the reader's own range checks, so the bytes
                // and the pad must be known to be there.
                if (aPath.size() < ptrdiff_t(length + (length & 1))) {
                    return false;
                }
                if (used) {
                    aRef->name[used++] = '.';
                }
                memcpy(aRef->name + used, aPath.data(), length);
                used += length;
                aRef->name[used] = '\0';
                aPath += length + (length & 1);
                continue;
            }
            if (used == 0 || aRef->index_count == 3) {
                return false;
            }
            uint32_t value;
            switch (segment) {
            case kMember8: value = aPath.get8(); break;
            case kMember16: aPath.get8(); value = aPath.get16(); break;
            case kMember32: aPath.get8(); value = aPath.get32(); break;
            default: return false;
            }
            aRef->index[aRef->index_count++] = value;
        }
    }
    catch (const std::range_error&) {
        return false;
    }
    // Segment bytes were copied unchecked; a segment such as "1x" fails here.
    return used > 0 && IsLogixTagName(aRef->name);
}
