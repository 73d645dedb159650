/*
 * Reads and writes the segments of CIP paths: application paths, port segments, electronic keys,
 * packet intervals and simple data. Each class parses from a by-value reader and returns the bytes
 * used, which the caller adds to its own cursor; parsing stops at the first segment that does not
 * belong, so group, application paths and data can be read one after another. Presence bits in
 * pbits record which parts a path or group holds and steer what is written. CTL_PACKED_EPATH in
 * aCtl drops the pad bytes of logical and port segments. Malformed content is mostly reported by
 * exceptions, an unknown key format by -1.
 */
#include "cipepath.h"

#include <string.h>

#include <stdexcept>

#include "strprint.h"
#include "trace.h"

//----- logical segments ------------------------------------------------------

int serialize_logical(BufWriter& aOutput, int aCtl, int aSegType, unsigned aValue)
{
    // The writer is taken by reference, unlike in the Serialize() methods, so the caller's cursor
    // moves and successive calls append. The smallest width that holds the value is chosen and put
    // in the low two bits of the segment type: 0 for 8 bits, 1 for 16, 2 for 32. For example
    // 0x1234 takes 4 bytes padded and 3 packed.
    uint8_t* begin = aOutput.data();
    bool padded = !(aCtl & CTL_PACKED_EPATH);

    // The 8-bit form needs no pad, since type and value already make an even pair.
    if (aValue <= 0xff) {
        aOutput.put8(uint8_t(aSegType)).put8(uint8_t(aValue));
    }
    else if (aValue <= 0xffff) {
        aOutput.put8(uint8_t(aSegType | 1));
        if (padded) {
            aOutput.put8(0);
        }
        aOutput.put16(uint16_t(aValue));
    }
    else {
        aOutput.put8(uint8_t(aSegType | 2));
        if (padded) {
            aOutput.put8(0);
        }
        aOutput.put32(aValue);
    }
    return int(aOutput.data() - begin);
}

int CipAppPath::deserialize_logical(BufReader aInput, int aCtl, Stuff aField, int aFormat)
{
    // The caller has consumed the type byte and passes its low two bits as aFormat, so the
    // returned count leaves that byte out. The pad byte exists only in the wider forms, where it
    // follows the type byte.
    const uint8_t* begin = aInput.data();
    bool padded = !(aCtl & CTL_PACKED_EPATH);
    int value;

    switch (aFormat) {
    case 0:
        value = aInput.get8();
        break;
    case 1:
        if (padded) {
            ++aInput;
        }
        value = aInput.get16();
        break;
    case 2:
        if (padded) {
            ++aInput;
        }
        value = int(aInput.get32());
        break;
    default:
        // Format 3 ends up here; throwing leaves the field unset.
        throw std::runtime_error("unsupported logical segment format");
    }
    set(aField, value);
    return int(aInput.data() - begin);
}

//----- CipAppPath ------------------------------------------------------------

CipAppPath::CipAppPath()
{
    memset(stuff, 0, sizeof stuff);
    tag[0] = 0;
}

CipAppPath& CipAppPath::operator=(const CipAppPath& aOther)
{
    // The guard matters because memcpy must not be given overlapping source and destination.
    if (this != &aOther) {
        pbits = aOther.pbits;
        memcpy(stuff, aOther.stuff, sizeof stuff);
        memcpy(tag, aOther.tag, sizeof tag);
    }
    return *this;
}

bool CipAppPath::SetSymbol(const char* aSymbol)
{
    size_t len = strlen(aSymbol);
    // An overlong name is refused before anything is changed, so the path keeps its earlier
    // symbol, if it had one.
    if (len > size_t(kMaxSymbolLength)) {
        return false;
    }
    // The extra byte copies the terminator, which Serialize() and operator== rely on when they
    // treat tag as a C string.
    memcpy(tag, aSymbol, len + 1);
    pbits |= 1 << TAG;
    return true;
}

int CipAppPath::GetInstanceOrConnPt() const
{
    // In an assembly path the connection point may stand in for the instance, but an instance that
    // is present wins.
    if (GetClass() == kCipAssemblyClass && !HasInstance()) {
        return GetConnPt();
    }
    return GetInstance();
}

bool CipAppPath::IsSufficient() const
{
    // A symbol does not count here: the test asks for a class plus an instance, or for assemblies
    // a class plus either an instance or a connection point.
    if (GetClass() == kCipAssemblyClass) {
        return HasClass() && (HasInstance() || HasConnPt());
    }
    return HasClass() && HasInstance();
}

int CipAppPath::deserialize_symbolic(BufReader aInput, int aCtl)
{
    (void) aCtl;
    const uint8_t* begin = aInput.data();
    // A return of 0 means that no symbol starts here and nothing was consumed, which sends
    // DeserializeAppPath() on to the logical segments.
    if (!aInput.size()) {
        return 0;
    }

    unsigned len;
    uint8_t first = *aInput;
    if (first == kDataSegmentANSIExtendedSymbol) {
        ++aInput;
        len = aInput.get8();
        // The length comes from the input and must be checked before the copy into the fixed-size
        // tag array. The short form below carries its length in 5 bits, so it cannot exceed 31.
        if (len > unsigned(kMaxSymbolLength)) {
            throw std::runtime_error("CipAppPath has too big AnsiExtendedSymbol");
        }
    }
    else if ((first & 0xe0) == kSegmentSymbolic) {
        ++aInput;
        len = first & 0x1f;
    }
    else {
        return 0;
    }

    const uint8_t* chars = aInput.data();
    aInput += len;  // checked: the characters must be there
    memcpy(tag, chars, len);
    tag[len] = 0;
    // The pad depends on the whole segment, header included, and applies whatever aCtl says. An
    // extended symbol of 5 characters takes 2 + 5 = 7 bytes, so one more is skipped and 8 is
    // returned.
    if ((aInput.data() - begin) & 1) {
        ++aInput;
    }
    pbits |= 1 << TAG;
    return int(aInput.data() - begin);
}

int CipAppPath::DeserializeAppPath(BufReader aInput, CipAppPath* aPreviousToInheritFrom, int aCtl)
{
    const uint8_t* begin = aInput.data();
    // Clearing comes first, so fields from an earlier parse cannot linger. It also means
    // aPreviousToInheritFrom has to be another object: passing this one would inherit nothing.
    Clear();

    int result = deserialize_symbolic(aInput, aCtl);
    if (result < 0) {
        return result;
    }

    // A symbolic path may carry one connection point and then up to three member ids, in that
    // order. It returns from this branch, so it takes nothing from the previous path.
    if (result > 0) {
        aInput += size_t(result);
        if (aInput.size() && (*aInput & 0xfc) == kLogicalSegmentConnectionPoint) {
            int format = *aInput & 3;
            ++aInput;
            aInput += size_t(deserialize_logical(aInput, aCtl, CONN_PT, format));
        }
        // Member ids share one segment type, so position alone decides which slot each fills. A
        // fourth one is left unread for the caller.
        for (int member = MEMBER1; member <= MEMBER3; ++member) {
            if (!aInput.size() || (*aInput & 0xfc) != kLogicalSegmentMemberId) {
                break;
            }
            int format = *aInput & 3;
            ++aInput;
            aInput += size_t(deserialize_logical(aInput, aCtl, Stuff(member), format));
        }
        return int(aInput.data() - begin);
    }

    // Fields must arrive in falling Stuff order, and last holds the rank of the latest one. After
    // class and instance, a second class ranks no lower than last, so it ends this path and is
    // left for the next call.
    int last = LOGICAL_END;
    while (aInput.size()) {
        Stuff field;
        switch (*aInput & 0xfc) {
        case kLogicalSegmentClassId: field = CLASS; break;
        case kLogicalSegmentInstanceId: field = INSTANCE; break;
        case kLogicalSegmentConnectionPoint: field = CONN_PT; break;
        case kLogicalSegmentAttributeId: field = ATTRIBUTE; break;
        default: field = STUFF_COUNT; break;  // belongs to what follows
        }
        if (field == STUFF_COUNT) {
            break;
        }

        // In an assembly path a connection point after an instance starts
        // the next application path.
        if (HasClass() && stuff[CLASS] == kCipAssemblyClass && last == INSTANCE && field == CONN_PT) {
            break;
        }
        // A repeated field, or one out of order, ends the path.
        if (field >= last) {
            break;
        }

        int format = *aInput & 3;
        ++aInput;
        aInput += size_t(deserialize_logical(aInput, aCtl, field, format));
        last = field;
    }
    int consumed = int(aInput.data() - begin);
    // Only fields ranking above the last one read are inherited, so a path can shorten itself by
    // leaving out its leading parts. If the previous path had class 6 and instance 1 and this one
    // holds just instance 2, it becomes class 6, instance 2. A path that consumed nothing stays
    // empty.
    if (consumed > 0 && aPreviousToInheritFrom) {
        if (aPreviousToInheritFrom->GetClass() == kCipAssemblyClass) {
            inherit_assembly(last + 1, aPreviousToInheritFrom);
        }
        else {
            inherit(last + 1, aPreviousToInheritFrom);
        }
    }
    return consumed;
}

void CipAppPath::inherit(int aStart, const CipAppPath* aPrevious)
{
    for (int i = aStart; i <= CLASS; ++i) {
        // A field read from the input takes precedence over the inherited one.
        if (!has(i) && aPrevious->has(i)) {
            set(Stuff(i), aPrevious->stuff[i]);
        }
    }
}

void CipAppPath::inherit_assembly(int aStart, const CipAppPath* aPrevious)
{
    // After a connection point the instance is not inherited: in an assembly
    // path the connection point stands for it.
    if (aStart == INSTANCE) {
        aStart = CLASS;
    }
    inherit(aStart, aPrevious);
}

int CipAppPath::Serialize(BufWriter aOutput, int aCtl) const
{
    uint8_t* begin = aOutput.data();

    // A symbol takes precedence: when one is set, class, instance and attribute are not written,
    // and the omit flags have no effect.
    if (HasSymbol()) {
        size_t len = strlen(tag);
        aOutput.put8(kDataSegmentANSIExtendedSymbol).put8(uint8_t(len));
        aOutput.append(reinterpret_cast<const uint8_t*>(tag), len);
        // The two header bytes do not alter parity, so the name length alone decides on the pad.
        // This matches the whole-segment test in deserialize_symbolic().
        if (len & 1) {
            aOutput.put8(0);
        }
        if (HasConnPt()) {
            serialize_logical(aOutput, aCtl, kLogicalSegmentConnectionPoint, unsigned(GetConnPt()));
        }
        // The nesting keeps member ids contiguous, because a reader assigns them by position; a
        // second member without a first is not written.
        if (HasMember1()) {
            serialize_logical(aOutput, aCtl, kLogicalSegmentMemberId, unsigned(GetMember1()));
            if (HasMember2()) {
                serialize_logical(aOutput, aCtl, kLogicalSegmentMemberId, unsigned(GetMember2()));
                if (HasMember3()) {
                    serialize_logical(aOutput, aCtl, kLogicalSegmentMemberId, unsigned(GetMember3()));
                }
            }
        }
        return int(aOutput.data() - begin);
    }

    if (HasClass() && !(aCtl & CTL_OMIT_CLASS)) {
        serialize_logical(aOutput, aCtl, kLogicalSegmentClassId, unsigned(GetClass()));
    }

    if (GetClass() == kCipAssemblyClass) {
        // Instance and connection point are alternatives here, with the instance first. If
        // CTL_OMIT_INSTANCE suppresses the instance, a connection point that is present is written
        // instead.
        if (HasInstance() && !(aCtl & CTL_OMIT_INSTANCE)) {
            serialize_logical(aOutput, aCtl, kLogicalSegmentInstanceId, unsigned(GetInstance()));
        }
        else if (HasConnPt() && !(aCtl & CTL_OMIT_CONN_PT)) {
            serialize_logical(aOutput, aCtl, kLogicalSegmentConnectionPoint, unsigned(GetConnPt()));
        }
        if (HasAttribute()) {
            serialize_logical(aOutput, aCtl, kLogicalSegmentAttributeId, unsigned(GetAttribute()));
        }
    }
    else {
        if (HasInstance() && !(aCtl & CTL_OMIT_INSTANCE)) {
            serialize_logical(aOutput, aCtl, kLogicalSegmentInstanceId, unsigned(GetInstance()));
        }
        // Outside assemblies a connection point can follow the instance, but it displaces the
        // attribute.
        if (HasConnPt()) {
            serialize_logical(aOutput, aCtl, kLogicalSegmentConnectionPoint, unsigned(GetConnPt()));
        }
        else if (HasAttribute()) {
            serialize_logical(aOutput, aCtl, kLogicalSegmentAttributeId, unsigned(GetAttribute()));
        }
    }
    return int(aOutput.data() - begin);
}

int CipAppPath::SerializedCount(int aCtl) const
{
    // The size is found by a real write into a scratch buffer, so it follows the same choices,
    // widths and omit flags as Serialize().
    uint8_t scratch[200];
    return Serialize(BufWriter(scratch, sizeof scratch), aCtl);
}

std::string CipAppPath::Format() const
{
    std::string result;
    // The class is tried first here, whereas Serialize() prefers the symbol. A path with neither
    // gives an empty string.
    if (HasClass()) {
        if (GetClass() == kCipAssemblyClass) {
            StrPrintf(&result, "assembly %d", GetInstanceOrConnPt());
        }
        else {
            StrPrintf(&result, "Class:%d", GetClass());
            if (HasInstance()) {
                StrPrintf(&result, " Instance:%d", GetInstance());
            }
            if (HasConnPt()) {
                StrPrintf(&result, " ConnPt:%d", GetConnPt());
            }
        }
    }
    else if (HasSymbol()) {
        result = "Tag:";
        result += tag;
        if (HasMember1()) {
            StrPrintf(&result, "[%d]", GetMember1());
            if (HasMember2()) {
                StrPrintf(&result, "[%d]", GetMember2());
                if (HasMember3()) {
                    StrPrintf(&result, "[%d]", GetMember3());
                }
            }
        }
    }
    return result;
}

bool CipAppPath::operator==(const CipAppPath& aOther) const
{
    // With equal presence bits, has() on this side answers for both, and values left in slots
    // marked absent play no part.
    if (pbits != aOther.pbits) {
        return false;
    }
    static const Stuff compared[] = {CLASS, INSTANCE, ATTRIBUTE, CONN_PT};
    for (Stuff field : compared) {
        if (has(field) && stuff[field] != aOther.stuff[field]) {
            return false;
        }
    }
    return !HasSymbol() || strcmp(tag, aOther.tag) == 0;
}

//----- CipPortSegment --------------------------------------------------------

int CipPortSegment::DeserializePortSegment(BufReader aInput, int aCtl)
{
    const uint8_t* begin = aInput.data();
    uint8_t first = aInput.get8();
    // Bit 0x10 announces a length byte; without it the address is a single byte. The length
    // precedes the 16-bit port number, so the order of these reads matters. Bytes 01 03 give port
    // 1 and address 03.
    unsigned size = (first & 0x10) ? aInput.get8() : 1;
    port = first & 0x0f;
    if (port == 15) {
        port = aInput.get16();
    }
    const uint8_t* address = aInput.data();
    aInput += size;
    link_address.assign(address, address + size);
    // Parity is taken over the whole segment: a 2-byte header with an 11-byte address makes 13, so
    // one pad byte is skipped and 14 returned.
    if (!(aCtl & CTL_PACKED_EPATH) && ((aInput.data() - begin) & 1)) {
        ++aInput;
    }
    return int(aInput.data() - begin);
}

int CipPortSegment::Serialize(BufWriter aOutput, int aCtl) const
{
    // The length field is a single byte, so a longer address is refused before anything is
    // written.
    if (link_address.size() > 255) {
        throw std::runtime_error(
            "CipPortSegment::Serialize() cannot encode a link_address with length > 255");
    }
    uint8_t* begin = aOutput.data();
    // Port 15 and above need the 16-bit form: 15 in the first byte means
    // "port number follows".
    bool wide_port = port >= 15;

    // One-byte addresses use the compact form with no length byte. Any other length, zero
    // included, sets 0x10 and writes the length.
    if (link_address.size() == 1) {
        if (wide_port) {
            aOutput.put8(0x0f).put16(uint16_t(port));
        }
        else {
            aOutput.put8(uint8_t(port));
        }
    }
    else {
        if (wide_port) {
            aOutput.put8(0x1f).put8(uint8_t(link_address.size())).put16(uint16_t(port));
        }
        else {
            aOutput.put8(uint8_t(0x10 | port)).put8(uint8_t(link_address.size()));
        }
    }
    aOutput.append(link_address.data(), link_address.size());
    if (!(aCtl & CTL_PACKED_EPATH) && ((aOutput.data() - begin) & 1)) {
        aOutput.put8(0);
    }
    return int(aOutput.data() - begin);
}

int CipPortSegment::SerializedCount(int aCtl) const
{
    // The largest segment has 4 header bytes, 255 address bytes and a pad, 260 in all, which fits
    // these 264.
    uint8_t scratch[256 + 8];
    return Serialize(BufWriter(scratch, sizeof scratch), aCtl);
}

//----- CipElectronicKeySegment -----------------------------------------------

int CipElectronicKeySegment::DeserializeElectronicKey(BufReader aInput, int aCtl)
{
    (void) aCtl;
    // Three outcomes have to be told apart: 0 when no key starts here, -1 for a key format other
    // than 4, and 10 for a key that was read.
    if (!aInput.size() || *aInput != kLogicalSegmentSpecial) {
        return 0;
    }
    ++aInput;
    int format = aInput.get8();
    if (format != 4) {
        TESSEL_TRACE_ERR("%s: unknown electronic key format: %d\n", "DeserializeElectronicKey", format);
        return -1;
    }
    vendor_id = aInput.get16();
    device_type = aInput.get16();
    product_code = aInput.get16();
    major_revision = aInput.get8();
    minor_revision = aInput.get8();
    // Two header bytes, three 16-bit fields and two revision bytes make 10.
    return 10;
}

int CipElectronicKeySegment::Serialize(BufWriter aOutput, int aCtl) const
{
    (void) aCtl;
    aOutput.put8(kLogicalSegmentSpecial).put8(4)
        .put16(uint16_t(vendor_id))
        .put16(uint16_t(device_type))
        .put16(uint16_t(product_code))
        .put8(uint8_t(major_revision))
        .put8(uint8_t(minor_revision));
    return 10;
}

//----- CipPortSegmentGroup ---------------------------------------------------

void CipPortSegmentGroup::SetPIT_USecs(unsigned aUSecs)
{
    // The interval is held in microseconds whichever setter is used, and the two presence bits
    // exclude each other, so they tell Serialize() which single form to write. SetPIT_MSecs(5)
    // stores 5000 and is written as 5 again.
    pit_usecs = aUSecs;
    pbits = (pbits & ~(1 << PIT_MSECS)) | (1 << PIT_USECS);
}

void CipPortSegmentGroup::SetPIT_MSecs(unsigned aMSecs)
{
    pit_usecs = aMSecs * 1000;
    pbits = (pbits & ~(1 << PIT_USECS)) | (1 << PIT_MSECS);
}

int CipPortSegmentGroup::DeserializePortSegmentGroup(BufReader aInput, int aCtl)
{
    const uint8_t* begin = aInput.data();
    Clear();

    // Segments are accepted in any order, and a repeated kind replaces the earlier one. The loop
    // ends without error at the first byte it does not recognize.
    while (aInput.size()) {
        uint8_t first = *aInput;
        // Only the top three bits identify a port segment; the lower five hold the length flag and
        // port number, so the other tests can compare the full byte but this one cannot.
        if ((first & 0xe0) == kSegmentPort) {
            aInput += size_t(port.DeserializePortSegment(aInput, aCtl));
            pbits |= 1 << PORT;
        }
        else if (first == kLogicalSegmentSpecial) {
            int result = key.DeserializeElectronicKey(aInput, aCtl);
            if (result < 0) {
                return result;
            }
            aInput += size_t(result);
            pbits |= 1 << KEY;
        }
        else if (first == kNetworkSegmentPitMsecs) {
            ++aInput;
            SetPIT_MSecs(aInput.get8());
        }
        else if (first == kNetworkSegmentPitUsecs) {
            ++aInput;
            int words = aInput.get8();
            // The size byte counts 16-bit words, so 1 means a 16-bit interval and 2 a 32-bit one.
            if (words == 1) {
                SetPIT_USecs(aInput.get16());
            }
            else if (words == 2) {
                SetPIT_USecs(aInput.get32());
            }
            else {
                throw std::runtime_error("unknown PIT_USECS format");
            }
        }
        else {
            break;  // the application paths follow
        }
    }
    return int(aInput.data() - begin);
}

int CipPortSegmentGroup::Serialize(BufWriter aOutput, int aCtl) const
{
    // The millisecond form has one byte for its value. The check comes before any output, so a
    // failure leaves no partial group behind.
    if (HasPIT_MSecs() && pit_usecs / 1000 > 255) {
        throw std::runtime_error("CipPortSegmentGroup::Serialize() cannot encode PIT msecs > 255");
    }
    uint8_t* begin = aOutput.data();
    // The output order is fixed as key, interval, port, regardless of the order in which they were
    // read.
    if (HasKey()) {
        aOutput += size_t(key.Serialize(aOutput, aCtl));
    }
    if (HasPIT_USecs()) {
        // The 32-bit form is used even for small values, which is why SerializedCount() can add a
        // constant 6: type, word count and 4 bytes.
        aOutput.put8(kNetworkSegmentPitUsecs).put8(2).put32(pit_usecs);
    }
    if (HasPIT_MSecs()) {
        aOutput.put8(kNetworkSegmentPitMsecs).put8(uint8_t(pit_usecs / 1000));
    }
    if (HasPortSeg()) {
        aOutput += size_t(port.Serialize(aOutput, aCtl));
    }
    return int(aOutput.data() - begin);
}

int CipPortSegmentGroup::SerializedCount(int aCtl) const
{
    int count = HasKey() ? key.SerializedCount(aCtl) : 0;
    if (HasPIT_USecs()) {
        count += 6;
    }
    if (HasPIT_MSecs()) {
        count += 2;
    }
    if (HasPortSeg()) {
        count += port.SerializedCount(aCtl);
    }
    return count;
}

//----- CipSimpleDataSegment --------------------------------------------------

int CipSimpleDataSegment::DeserializeDataSegment(BufReader aInput, int aCtl)
{
    (void) aCtl;
    const uint8_t* begin = aInput.data();
    if (!aInput.size() || *aInput != kDataSegmentSimpleData) {
        return 0;
    }
    ++aInput;
    unsigned count = aInput.get8();
    // Testing the whole length up front makes a short input fail before the existing words are
    // cleared.
    if (aInput.size() < ptrdiff_t(2 * count)) {
        aInput += 2 * count;  // raises the reader's error
    }
    words.clear();
    for (unsigned i = 0; i < count; ++i) {
        words.push_back(aInput.get16());
    }
    // The segment is marked present even when count is 0 and words is empty.
    pbits |= 1;
    return int(aInput.data() - begin);
}

int CipSimpleDataSegment::Serialize(BufWriter aOutput, int aCtl) const
{
    (void) aCtl;
    // The count is written as one byte, so 255 words is the limit, for a largest segment of 2 +
    // 510 = 512 bytes.
    if (words.size() > 255) {
        throw std::runtime_error(StrPrintf(
            "CipSimpleDataSegment::Serialize() got %u words; too big to encode", unsigned(words.size())));
    }
    uint8_t* begin = aOutput.data();
    aOutput.put8(kDataSegmentSimpleData).put8(uint8_t(words.size()));
    for (CipWord word : words) {
        aOutput.put16(word);
    }
    return int(aOutput.data() - begin);
}
