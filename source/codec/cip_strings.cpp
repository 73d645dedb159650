// CIP string codecs of the byte cursors, the character-set converter behind
// STRING2, and the overrun report.

#include "byte_bufs.h"

#include <errno.h>
#include <execinfo.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>

#include "trace.h"

namespace {

/// UTF-8 <-> UTF-16LE converter of the STRING2 codec.
class IConv {
public:
    // The byte order is spelled out in the name, so iconv neither writes a byte order mark nor
    // expects one; the characters start right after the count.
    static constexpr const char* UNICODE = "UTF16LE";
    static constexpr const char* UTF8 = "UTF8";

    IConv()
    {
        to_unicode = iconv_open(UNICODE, UTF8);
        // iconv_open() reports failure as (iconv_t)-1, not as a null pointer.
        if (to_unicode == iconv_t(-1))
            throw std::runtime_error("error from iconv_open(\"UTF16LE\", \"UTF8\")");
        to_utf8 = iconv_open(UTF8, UNICODE);
        if (to_utf8 == iconv_t(-1)) {
            // A constructor that throws never gets its destructor run, so the first descriptor has
            // to be closed by hand here.
            iconv_close(to_unicode);
            throw std::runtime_error("error from iconv_open(\"UTF8\", \"UTF16LE\" )");
        }
    }

    ~IConv()
    {
        iconv_close(to_unicode);
        iconv_close(to_utf8);
    }

    // The object owns two iconv descriptors; a copy would close them a second time.
    IConv(const IConv&) = delete;
    IConv& operator=(const IConv&) = delete;

    size_t ToUNICODE(char** aSrc, size_t* aSrcLeft, char** aDst, size_t* aDstLeft)
    {
        return run(to_unicode, aSrc, aSrcLeft, aDst, aDstLeft, "invalid UTF8");
    }

    size_t ToUTF8(char** aSrc, size_t* aSrcLeft, char** aDst, size_t* aDstLeft)
    {
        return run(to_utf8, aSrc, aSrcLeft, aDst, aDstLeft, "invalid UNICODE");
    }

private:
    // Advances the four cursor arguments as far as the conversion got. The callers ignore the
    // return value and work out the output from what is left in aDstLeft, so both a finished input
    // and a full work area count as success. An invalid or cut-off character raises runtime_error
    // with aError as its text.
    static size_t run(iconv_t aCd, char** aSrc, size_t* aSrcLeft, char** aDst,
                      size_t* aDstLeft, const char* aError)
    {
        size_t dst_size = *aDstLeft;
        size_t result = iconv(aCd, aSrc, aSrcLeft, aDst, aDstLeft);
        if (result != size_t(-1))
            return result;
        // The shift state must survive this return, because the next call goes on with the same
        // string.
        if (errno == E2BIG)
            return dst_size;  // work area full: the caller drains it and calls again
        // Reset the shift state so that the next conversion starts clean.
        iconv(aCd, nullptr, nullptr, nullptr, nullptr);
        throw std::runtime_error(aError);
    }

    iconv_t to_unicode;
    iconv_t to_utf8;
};

// One converter serves every STRING2 read and write. Its descriptors carry conversion state
// between the calls for one string, so two conversions in the same direction must not overlap.
IConv convert;

/// Size of the conversion work area on the caller's stack.
const size_t kConversionChunkBytes = 256;

}  // namespace

void stack_dump(const char* aContext)
{
    // A peer's malformed message reaches this: nothing with the traces off,
    // at most ten reports a second, and the frames (raw return addresses,
    // which would help an attacker past address randomisation) only with
    // the information traces.
    if (g_TESSEL_TRACE_LEVEL == 0)
        return;
    // Static, so that all overruns, reads and writes alike, draw on one shared budget of reports.
    static TraceGate gate;
    if (!gate.Pass(aContext))
        return;
    printf("%s:\n", aContext);
    if (!TESSEL_TRACE_ON(TESSEL_TRACE_LEVEL_INFO))
        return;
    void* frames[32];
    int count = backtrace(frames, 32);
    // Returns one malloc'ed block, or null when memory is short; hence the "?" below and a single
    // free() for the whole array.
    char** symbols = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i)
        printf(" bt[%d] %s\n", i, symbols ? symbols[i] : "?");
    free(symbols);
}

// The type thrown matters to callers: put_STRING2() and the connection path reader both keep
// overflow_error apart from other runtime errors.
void BufWriter::overrun()
{
    stack_dump("write > limit");
    throw std::overflow_error("write > limit");
}

void BufReader::overrun()
{
    stack_dump("read > limit");
    throw std::range_error("read > limit");
}

int ByteSerializer::SerializedCount(int) const
{
    return int(size());
}

// aOutput is a copy, so the caller's cursor stays put and has to be advanced by the returned
// count.
int ByteSerializer::Serialize(BufWriter aOutput, int) const
{
    aOutput.append(data(), size_t(size()));
    return int(size());
}

//------------------------------------------------------------------- writing

BufWriter& BufWriter::put_SHORT_STRING(const std::string& aString, bool doEvenByteCountPadding)
{
    put8(uint8_t(aString.size()));
    append(reinterpret_cast<const uint8_t*>(aString.data()), aString.size());
    // The count byte is part of the even total: 4 characters make 5 bytes and get a pad, 3
    // characters make 4 and get none.
    if (doEvenByteCountPadding && (aString.size() & 1) == 0)
        put8(0);
    return *this;
}

BufWriter& BufWriter::put_STRING(const std::string& aString, bool doEvenByteCountPadding)
{
    put16(uint16_t(aString.size()));
    append(reinterpret_cast<const uint8_t*>(aString.data()), aString.size());
    // With a two-byte count the parity is the reverse of SHORT_STRING: 3 characters make 5 bytes
    // and get a pad, 4 make 6 and get none.
    if (doEvenByteCountPadding && (aString.size() & 1) != 0)
        put8(0);
    return *this;
}

BufWriter& BufWriter::put_STRING2(const std::string& aString)
{
    BufWriter count_field(*this);
    put16(0);  // the character count, patched below

    char* src = const_cast<char*>(aString.data());
    size_t src_left = aString.size();
    size_t units = 0;
    try {
        while (src_left > 0) {
            char work[kConversionChunkBytes];
            char* dst = work;
            size_t dst_left = kConversionChunkBytes;
            convert.ToUNICODE(&src, &src_left, &dst, &dst_left);
            size_t produced = kConversionChunkBytes - dst_left;
            append(reinterpret_cast<const uint8_t*>(work), produced);
            units += produced / 2;
        }
    }
    catch (const std::overflow_error&) {
        throw;
    }
    catch (const std::runtime_error& e) {
        TESSEL_TRACE_ERR("%s: ERROR '%s'\n", "put_STRING2", e.what());
    }
    count_field.put16(uint16_t(units));
    return *this;
}

//------------------------------------------------------------------- reading

std::string BufReader::get_SHORT_STRING(bool ExpectPossiblePaddingToEvenByteCount)
{
    size_t len = get8();
    size_t consume = len + ((ExpectPossiblePaddingToEvenByteCount && (len & 1) == 0) ? 1 : 0);
    // The pad counts as part of the field: a string whose pad byte is cut off is an overrun, even
    // if its characters are all there.
    if (consume > size_t(limit - start))
        overrun();
    std::string result(reinterpret_cast<const char*>(start), len);
    start += consume;
    return result;
}

std::string BufReader::get_STRING(bool ExpectPossiblePaddingToEvenByteCount)
{
    size_t len = get16();
    size_t consume = len + ((ExpectPossiblePaddingToEvenByteCount && (len & 1) != 0) ? 1 : 0);
    if (consume > size_t(limit - start))
        overrun();
    std::string result(reinterpret_cast<const char*>(start), len);
    start += consume;
    return result;
}

std::string BufReader::get_STRING2()
{
    size_t len = get16();
    const uint8_t* field = start;
    *this += 2 * len;

    std::string result;
    char* src = reinterpret_cast<char*>(const_cast<uint8_t*>(field));
    size_t src_left = 2 * len;
    try {
        while (src_left > 0) {
            char work[kConversionChunkBytes];
            char* dst = work;
            size_t dst_left = kConversionChunkBytes;
            convert.ToUTF8(&src, &src_left, &dst, &dst_left);
            result.append(work, kConversionChunkBytes - dst_left);
        }
    }
    catch (const std::runtime_error& e) {
        TESSEL_TRACE_ERR("%s: ERROR '%s'\n", "get_STRING2", e.what());
    }
    return result;
}
