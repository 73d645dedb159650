// Primitive operations of the byte cursors. Compiled once out of line, or
// included into byte_bufs.h as inline functions when BYTEBUFS_INLINE is 1.

#include "byte_bufs.h"

#include <string.h>

#if !BYTEBUFS_INLINE || defined(TESSEL_BYTE_BUFS_INCLUDING_PRIMITIVES)
#ifndef TESSEL_BYTE_BUFS_PRIMITIVES_DEFINED
#define TESSEL_BYTE_BUFS_PRIMITIVES_DEFINED

//------------------------------------------------------------------ BufWriter

MAYBE_INLINE BufWriter& BufWriter::operator+=(size_t n)
{
    // Compares counts instead of forming start + n, which for a huge n would point outside the
    // buffer or wrap. An n equal to the remaining room is allowed and leaves start at limit.
    if (n > size_t(limit - start))
        overrun();
    start += n;
    return *this;
}

// Advances a copy, so the same bounds check applies and this cursor stays where it is.
MAYBE_INLINE BufWriter BufWriter::operator+(size_t n) const
{
    BufWriter copy(*this);
    copy += n;
    return copy;
}

// Gives a reference to the current byte without moving on, so a caller can change it in place. At
// limit there is no byte to refer to.
MAYBE_INLINE uint8_t& BufWriter::operator*() const
{
    if (start >= limit)
        overrun();
    return *start;
}

MAYBE_INLINE BufWriter& BufWriter::operator++()
{
    return *this += 1;
}

MAYBE_INLINE BufWriter BufWriter::operator++(int)
{
    BufWriter before(*this);
    *this += 1;
    return before;
}

MAYBE_INLINE BufWriter& BufWriter::put8(uint8_t aValue)
{
    if (start >= limit)
        overrun();
    *start++ = aValue;
    return *this;
}

MAYBE_INLINE BufWriter& BufWriter::put16(uint16_t aValue)
{
    // Room for both bytes is checked before the first is stored. The low byte goes first: 0x1234
    // becomes 34 12.
    if (limit - start < 2)
        overrun();
    start[0] = uint8_t(aValue);
    start[1] = uint8_t(aValue >> 8);
    start += 2;
    return *this;
}

MAYBE_INLINE BufWriter& BufWriter::put32(uint32_t aValue)
{
    if (limit - start < 4)
        overrun();
    start[0] = uint8_t(aValue);
    start[1] = uint8_t(aValue >> 8);
    start[2] = uint8_t(aValue >> 16);
    start[3] = uint8_t(aValue >> 24);
    start += 4;
    return *this;
}

MAYBE_INLINE BufWriter& BufWriter::put64(uint64_t aValue)
{
    if (limit - start < 8)
        overrun();
    // Byte i takes bits 8*i to 8*i+7, so the lowest byte goes first and the highest, from a shift
    // of 56, last.
    for (int i = 0; i < 8; ++i)
        start[i] = uint8_t(aValue >> (8 * i));
    start += 8;
    return *this;
}

// memcpy takes the bit pattern without breaking the aliasing rules, and put32 then orders the
// bytes: 1.0f (0x3F800000) is stored as 00 00 80 3F.
MAYBE_INLINE BufWriter& BufWriter::put_float(float aValue)
{
    uint32_t bits;
    memcpy(&bits, &aValue, sizeof bits);
    return put32(bits);
}

MAYBE_INLINE BufWriter& BufWriter::put_double(double aValue)
{
    uint64_t bits;
    memcpy(&bits, &aValue, sizeof bits);
    return put64(bits);
}

MAYBE_INLINE BufWriter& BufWriter::put16BE(uint16_t aValue)
{
    if (limit - start < 2)
        overrun();
    // High byte first, the reverse of put16: 0x1234 becomes 12 34.
    start[0] = uint8_t(aValue >> 8);
    start[1] = uint8_t(aValue);
    start += 2;
    return *this;
}

MAYBE_INLINE BufWriter& BufWriter::put32BE(uint32_t aValue)
{
    if (limit - start < 4)
        overrun();
    start[0] = uint8_t(aValue >> 24);
    start[1] = uint8_t(aValue >> 16);
    start[2] = uint8_t(aValue >> 8);
    start[3] = uint8_t(aValue);
    start += 4;
    return *this;
}

MAYBE_INLINE BufWriter& BufWriter::append(const uint8_t* aStart, size_t aCount)
{
    if (aCount > size_t(limit - start))
        overrun();
    // A zero count skips the call because memmove must not be given a null pointer even then.
    // memmove, unlike memcpy, also allows source and destination to overlap, as when bytes are
    // shifted within one buffer.
    if (aCount)
        memmove(start, aStart, aCount);
    start += aCount;
    return *this;
}

MAYBE_INLINE BufWriter& BufWriter::append(const BufReader& aReader)
{
    return append(aReader.data(), size_t(aReader.size()));
}

MAYBE_INLINE BufWriter& BufWriter::fill(size_t aCount, uint8_t aValue)
{
    if (aCount > size_t(limit - start))
        overrun();
    if (aCount)
        memset(start, aValue, aCount);
    start += aCount;
    return *this;
}

//------------------------------------------------------------------ BufReader

MAYBE_INLINE BufReader& BufReader::operator+=(size_t n)
{
    // The cast relies on start never being past limit; a negative difference would turn into a
    // huge room and let the check pass.
    if (n > size_t(limit - start))
        overrun();
    start += n;
    return *this;
}

MAYBE_INLINE BufReader BufReader::operator+(size_t n) const
{
    BufReader copy(*this);
    copy += n;
    return copy;
}

MAYBE_INLINE uint8_t BufReader::operator*() const
{
    if (start >= limit)
        overrun();
    return *start;
}

MAYBE_INLINE BufReader& BufReader::operator++()
{
    return *this += 1;
}

MAYBE_INLINE BufReader BufReader::operator++(int)
{
    BufReader before(*this);
    *this += 1;
    return before;
}

MAYBE_INLINE uint8_t BufReader::get8()
{
    if (start >= limit)
        overrun();
    return *start++;
}

MAYBE_INLINE uint16_t BufReader::get16()
{
    if (limit - start < 2)
        overrun();
    uint16_t value = uint16_t(start[0] | (start[1] << 8));
    start += 2;
    return value;
}

MAYBE_INLINE uint32_t BufReader::get32()
{
    if (limit - start < 4)
        overrun();
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not
    // fit after a shift by 24.
    uint32_t value = uint32_t(start[0]) | (uint32_t(start[1]) << 8) |
                     (uint32_t(start[2]) << 16) | (uint32_t(start[3]) << 24);
    start += 4;
    return value;
}

MAYBE_INLINE uint64_t BufReader::get64()
{
    if (limit - start < 8)
        overrun();
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= uint64_t(start[i]) << (8 * i);
    start += 8;
    return value;
}

// get32 does the bounds check and the byte order, so only the bits are reinterpreted here: 00 00
// 80 3F gives back 1.0f.
MAYBE_INLINE float BufReader::get_float()
{
    uint32_t bits = get32();
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

MAYBE_INLINE double BufReader::get_double()
{
    uint64_t bits = get64();
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

MAYBE_INLINE uint16_t BufReader::get16BE()
{
    if (limit - start < 2)
        overrun();
    // Bytes 12 34 give 0x1234, where get16 would give 0x3412.
    uint16_t value = uint16_t((start[0] << 8) | start[1]);
    start += 2;
    return value;
}

MAYBE_INLINE uint32_t BufReader::get32BE()
{
    if (limit - start < 4)
        overrun();
    // Bytes 12 34 56 78 give 0x12345678, where get32 would give 0x78563412.
    uint32_t value = (uint32_t(start[0]) << 24) | (uint32_t(start[1]) << 16) |
                     (uint32_t(start[2]) << 8) | uint32_t(start[3]);
    start += 4;
    return value;
}

#endif
#endif
