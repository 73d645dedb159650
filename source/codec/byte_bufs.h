#ifndef TESSEL_CODEC_BYTE_BUFS_H_
#define TESSEL_CODEC_BYTE_BUFS_H_

/// Bounded byte cursors that every byte of the stack passes through.
///
/// ByteBuf is a plain byte range, BufWriter and BufReader are cursors over a
/// range that they do not own. Every advancing operation checks the new
/// position against the limit first; an access past the limit prints a
/// back-trace and throws (std::overflow_error "write > limit" for writers,
/// std::range_error "read > limit" for readers) and leaves the cursor as it
/// was.

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>

#ifndef BYTEBUFS_INLINE
#define BYTEBUFS_INLINE 0
#endif

#if BYTEBUFS_INLINE
#define MAYBE_INLINE inline
#else
#define MAYBE_INLINE
#endif

/// Control flags of the path and connection serialisers (the aCtl argument).
enum CTL_FLAGS {
    CTL_OMIT_CLASS          = 0x001,  ///< CipAppPath writing leaves out the class segment
    CTL_OMIT_INSTANCE       = 0x002,  ///< leaves out the instance segment
    CTL_OMIT_CONN_PT        = 0x004,  ///< leaves out the connection point segment
    CTL_OMIT_ATTRIBUTE      = 0x008,  ///< declared, not honoured by any writer
    CTL_UNCOMPRESSED_EPATH  = 0x010,  ///< connection path written without compression
    CTL_PACKED_EPATH        = 0x020,  ///< packed EPATH: no pad bytes
    CTL_OMIT_CONN_PATH      = 0x040,  ///< Forward Open/Close without the connection path
    CTL_FORWARD_OPEN        = 0x080,  ///< ConnectionData writes a Forward Open request
    CTL_FORWARD_CLOSE       = 0x100,  ///< ConnectionData writes a Forward Close request
};

class BufWriter;
class BufReader;

/// A byte range [start, limit) owned by someone else.
class ByteBuf {
public:
    ByteBuf() : start(nullptr), limit(nullptr) {}
    ByteBuf(uint8_t* aStart, size_t aSize) : start(aStart), limit(aStart + aSize) {}
    /// The writer's remaining (unwritten) space.
    ByteBuf(const BufWriter& aWriter);
    /// The reader's unread bytes (the range is not written through).
    ByteBuf(const BufReader& aReader);

    uint8_t* data() const { return start; }
    uint8_t* end() const { return limit; }
    ptrdiff_t size() const { return limit - start; }

protected:
    uint8_t* start;
    uint8_t* limit;
};

/// A write cursor: start is the next byte to write, limit one past the last.
class BufWriter {
public:
    BufWriter() : start(nullptr), limit(nullptr) {}
    BufWriter(uint8_t* aStart, size_t aCount) : start(aStart), limit(aStart + aCount) {}
    BufWriter(const ByteBuf& aBuf) : start(aBuf.data()), limit(aBuf.end()) {}

    uint8_t* data() const { return start; }
    uint8_t* end() const { return limit; }
    ptrdiff_t capacity() const { return limit - start; }

    MAYBE_INLINE BufWriter& operator+=(size_t n);
    MAYBE_INLINE BufWriter operator+(size_t n) const;
    MAYBE_INLINE uint8_t& operator*() const;
    MAYBE_INLINE BufWriter& operator++();
    MAYBE_INLINE BufWriter operator++(int);

    MAYBE_INLINE BufWriter& put8(uint8_t aValue);
    MAYBE_INLINE BufWriter& put16(uint16_t aValue);
    MAYBE_INLINE BufWriter& put32(uint32_t aValue);
    MAYBE_INLINE BufWriter& put64(uint64_t aValue);
    MAYBE_INLINE BufWriter& put_float(float aValue);
    MAYBE_INLINE BufWriter& put_double(double aValue);
    MAYBE_INLINE BufWriter& put16BE(uint16_t aValue);
    MAYBE_INLINE BufWriter& put32BE(uint32_t aValue);

    BufWriter& put_SHORT_STRING(const std::string& aString, bool doEvenByteCountPadding);
    BufWriter& put_STRING(const std::string& aString, bool doEvenByteCountPadding);
    BufWriter& put_STRING2(const std::string& aString);

    MAYBE_INLINE BufWriter& append(const uint8_t* aStart, size_t aCount);
    MAYBE_INLINE BufWriter& append(const BufReader& aReader);
    MAYBE_INLINE BufWriter& fill(size_t aCount, uint8_t aValue = 0);

private:
    [[noreturn]] static void overrun();

    uint8_t* start;
    uint8_t* limit;
};

/// A read cursor: start is the next byte to read, limit one past the last.
class BufReader {
public:
    BufReader() : start(nullptr), limit(nullptr) {}
    BufReader(const uint8_t* aStart, size_t aCount) : start(aStart), limit(aStart + aCount) {}
    BufReader(const ByteBuf& aBuf) : start(aBuf.data()), limit(aBuf.end()) {}

    const uint8_t* data() const { return start; }
    const uint8_t* end() const { return limit; }
    ptrdiff_t size() const { return limit - start; }

    MAYBE_INLINE BufReader& operator+=(size_t n);
    MAYBE_INLINE BufReader operator+(size_t n) const;
    MAYBE_INLINE uint8_t operator*() const;
    MAYBE_INLINE BufReader& operator++();
    MAYBE_INLINE BufReader operator++(int);

    MAYBE_INLINE uint8_t get8();
    MAYBE_INLINE uint16_t get16();
    MAYBE_INLINE uint32_t get32();
    MAYBE_INLINE uint64_t get64();
    MAYBE_INLINE float get_float();
    MAYBE_INLINE double get_double();
    MAYBE_INLINE uint16_t get16BE();
    MAYBE_INLINE uint32_t get32BE();

    std::string get_SHORT_STRING(bool ExpectPossiblePaddingToEvenByteCount);
    std::string get_STRING(bool ExpectPossiblePaddingToEvenByteCount);
    std::string get_STRING2();

private:
    [[noreturn]] static void overrun();

    const uint8_t* start;
    const uint8_t* limit;
};

inline ByteBuf::ByteBuf(const BufWriter& aWriter) : start(aWriter.data()), limit(aWriter.end()) {}
inline ByteBuf::ByteBuf(const BufReader& aReader)
    : start(const_cast<uint8_t*>(aReader.data())), limit(const_cast<uint8_t*>(aReader.end())) {}

/// The interface of every object that writes itself onto the wire.
class Serializeable {
public:
    /// The number of bytes Serialize() writes for the same aCtl.
    virtual int SerializedCount(int aCtl = 0) const = 0;
    /// Writes the wire form at aOutput; returns the number of bytes written.
    virtual int Serialize(BufWriter aOutput, int aCtl = 0) const = 0;
};

/// Raw bytes wherever a Serializeable is expected.
class ByteSerializer : public ByteBuf, public Serializeable {
public:
    ByteSerializer(const ByteBuf& aBuf) : ByteBuf(aBuf) {}

    int SerializedCount(int aCtl = 0) const override;
    int Serialize(BufWriter aOutput, int aCtl = 0) const override;
};

/// The overrun report: aContext on standard output, then the back-trace
/// when the information traces are on. Nothing with every trace off; at
/// most ten reports a second (see TraceGate).
void stack_dump(const char* aContext);

#if BYTEBUFS_INLINE
#define TESSEL_BYTE_BUFS_INCLUDING_PRIMITIVES
#include "byte_bufs.cpp"
#endif

#endif  // TESSEL_CODEC_BYTE_BUFS_H_
