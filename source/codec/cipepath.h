#ifndef TESSEL_CODEC_CIPEPATH_H_
#define TESSEL_CODEC_CIPEPATH_H_

/// EPATH segments: application paths, port segments, electronic keys,
/// production inhibit times and simple data segments, in padded (default)
/// or packed (CTL_PACKED_EPATH) form.
///
/// Every Deserialize...() reads from the start of the reader it gets and
/// returns the number of bytes it took (the caller advances its own reader),
/// 0 when the first byte is not of its kind, or a negative value for a
/// malformed segment. Malformed input the reader cannot express as a count
/// raises std::runtime_error with the segment's error text; reading past the
/// input raises the reader's std::range_error.

#include <stdint.h>

#include <string>

#include "byte_bufs.h"
#include "ciperror.h"
#include "ciptypes.h"

/// Segment type: top three bits of a segment's first byte.
enum SegmentType {
    kSegmentPort = 0x00,
    kSegmentLogical = 0x20,
    kSegmentNetwork = 0x40,
    kSegmentSymbolic = 0x60,
    kSegmentData = 0x80,
    kSegmentDataTypeConstructed = 0xA0,
    kSegmentDataTypeElementary = 0xC0,
    kSegmentSegmentTypeReserved = 0xE0,
};

/// Logical segment: first byte with the two format bits clear.
enum LogicalSegmentType {
    kLogicalSegmentClassId = 0x20,
    kLogicalSegmentInstanceId = 0x24,
    kLogicalSegmentMemberId = 0x28,
    kLogicalSegmentConnectionPoint = 0x2C,
    kLogicalSegmentAttributeId = 0x30,
    kLogicalSegmentSpecial = 0x34,
    kLogicalSegmentService = 0x38,
    kLogicalSegmentExtendedLogical = 0x3C,
};

enum DataSegmentType {
    kDataSegmentSimpleData = 0x80,
    kDataSegmentANSIExtendedSymbol = 0x91,
};

/// Network segments understood in a connection path.
const uint8_t kNetworkSegmentPitMsecs = 0x43;
const uint8_t kNetworkSegmentPitUsecs = 0x51;

/// A group of optional segments with one presence bit per part.
class SegmentGroup : public Serializeable {
public:
    SegmentGroup() : pbits(0) {}

    void Clear() { pbits = 0; }
    bool HasAny() const { return pbits != 0; }

protected:
    bool has(int aBit) const { return (pbits & (1 << aBit)) != 0; }

    int pbits;
};

/// An application path: class, instance, attribute, connection point and
/// member ids, or a symbol with an optional connection point and members.
class CipAppPath : public SegmentGroup {
public:
    /// Field indices; a field later on the wire has a smaller index.
    enum Stuff {
        ATTRIBUTE = 0,
        CONN_PT = 1,
        INSTANCE = 2,
        CLASS = 3,
        MEMBER1 = 4,
        MEMBER2 = 5,
        MEMBER3 = 6,
        TAG = 7,
        LOGICAL_END = 4,  ///< no logical segment parsed yet
        STUFF_COUNT = 7,
    };

    /// Longest symbol a path holds.
    static const int kMaxSymbolLength = 41;

    CipAppPath();

    CipAppPath& SetClass(int aValue) { return set(CLASS, aValue); }
    CipAppPath& SetInstance(int aValue) { return set(INSTANCE, aValue); }
    CipAppPath& SetAttribute(int aValue) { return set(ATTRIBUTE, aValue); }
    CipAppPath& SetConnPoint(int aValue) { return set(CONN_PT, aValue); }
    CipAppPath& SetMember1(int aValue) { return set(MEMBER1, aValue); }
    CipAppPath& SetMember2(int aValue) { return set(MEMBER2, aValue); }
    CipAppPath& SetMember3(int aValue) { return set(MEMBER3, aValue); }

    /// False (path unchanged) when aSymbol is longer than 41 characters.
    bool SetSymbol(const char* aSymbol);
    const char* GetSymbol() const { return HasSymbol() ? tag : ""; }

    bool HasClass() const { return has(CLASS); }
    bool HasInstance() const { return has(INSTANCE); }
    bool HasAttribute() const { return has(ATTRIBUTE); }
    bool HasConnPt() const { return has(CONN_PT); }
    bool HasMember1() const { return has(MEMBER1); }
    bool HasMember2() const { return has(MEMBER2); }
    bool HasMember3() const { return has(MEMBER3); }
    bool HasSymbol() const { return has(TAG); }
    bool HasLogical() const { return HasClass(); }

    int GetClass() const { return get(CLASS); }
    int GetInstance() const { return get(INSTANCE); }
    int GetAttribute() const { return get(ATTRIBUTE); }
    int GetConnPt() const { return get(CONN_PT); }
    int GetMember1() const { return get(MEMBER1); }
    int GetMember2() const { return get(MEMBER2); }
    int GetMember3() const { return get(MEMBER3); }

    /// The instance id; for an assembly path without an instance, the
    /// connection point.
    int GetInstanceOrConnPt() const;

    /// Class and instance present (assembly: class and instance or
    /// connection point).
    bool IsSufficient() const;

    /// Reads one application path; with aPreviousToInheritFrom, leading
    /// fields left out of a compressed path are inherited from it.
    int DeserializeAppPath(BufReader aInput, CipAppPath* aPreviousToInheritFrom = nullptr,
                           int aCtl = 0);

    int Serialize(BufWriter aOutput, int aCtl = 0) const override;
    int SerializedCount(int aCtl = 0) const override;

    /// One line of text for traces.
    std::string Format() const;

    bool operator==(const CipAppPath& aOther) const;
    bool operator!=(const CipAppPath& aOther) const { return !(*this == aOther); }
    CipAppPath& operator=(const CipAppPath& aOther);
    CipAppPath(const CipAppPath& aOther) : SegmentGroup(aOther) { *this = aOther; }

private:
    CipAppPath& set(Stuff aField, int aValue)
    {
        stuff[aField] = aValue;
        pbits |= 1 << aField;
        return *this;
    }
    int get(Stuff aField) const { return has(aField) ? stuff[aField] : 0; }

    int deserialize_symbolic(BufReader aInput, int aCtl);
    int deserialize_logical(BufReader aInput, int aCtl, Stuff aField, int aFormat);
    void inherit(int aStart, const CipAppPath* aPrevious);
    void inherit_assembly(int aStart, const CipAppPath* aPrevious);

    int stuff[STUFF_COUNT];
    char tag[kMaxSymbolLength + 1];
};

/// Writes one logical segment in the smallest format that holds aValue;
/// returns the bytes written.
int serialize_logical(BufWriter& aOutput, int aCtl, int aSegType, unsigned aValue);

/// A port segment: port number and link address.
class CipPortSegment : public Serializeable {
public:
    CipPortSegment() { Clear(); }

    void Clear()
    {
        port = -1;
        link_address.clear();
    }
    void Set(int aPort, const uint8_t* aAddress, int aLength)
    {
        port = aPort;
        link_address.assign(aAddress, aAddress + aLength);
    }

    /// The caller has checked that a port segment starts here.
    int DeserializePortSegment(BufReader aInput, int aCtl = 0);

    int Serialize(BufWriter aOutput, int aCtl = 0) const override;
    int SerializedCount(int aCtl = 0) const override;

    int port;
    Bytes link_address;
};

/// The electronic key (special logical segment 0x34, key format 4).
struct CipElectronicKeySegment {
    CipElectronicKeySegment()
        : vendor_id(0), device_type(0), product_code(0), major_revision(0), minor_revision(0) {}

    /// 10, 0 when the first byte is not 0x34, -1 for a key format other than 4.
    int DeserializeElectronicKey(BufReader aInput, int aCtl = 0);
    int Serialize(BufWriter aOutput, int aCtl = 0) const;
    int SerializedCount(int aCtl = 0) const { (void) aCtl; return 10; }

    int vendor_id;
    int device_type;
    int product_code;
    int major_revision;  ///< the whole wire byte: bit 7 is the compatibility bit
    int minor_revision;
};

/// The leading part of a connection path: port segment, electronic key and
/// production inhibit time, in any order.
class CipPortSegmentGroup : public SegmentGroup {
public:
    enum Stuff {
        KEY = 0,
        PIT_USECS = 1,
        PIT_MSECS = 2,
        PORT = 3,
        STUFF_COUNT = 4,
    };

    CipPortSegmentGroup() : pit_usecs(0) {}

    void Clear()
    {
        SegmentGroup::Clear();
        port.Clear();
    }

    bool HasKey() const { return has(KEY); }
    const CipElectronicKeySegment& Key() const { return key; }
    bool HasPortSeg() const { return has(PORT); }
    const CipPortSegment& PortSeg() const { return port; }
    bool HasPIT() const { return HasPIT_USecs() || HasPIT_MSecs(); }
    bool HasPIT_USecs() const { return has(PIT_USECS); }
    bool HasPIT_MSecs() const { return has(PIT_MSECS); }
    unsigned GetPIT_USecs() const { return HasPIT() ? pit_usecs : 0; }
    unsigned GetPIT_MSecs() const { return HasPIT() ? pit_usecs / 1000 : 0; }

    /// A PIT given in microseconds (written back as such).
    void SetPIT_USecs(unsigned aUSecs);
    /// A PIT given in milliseconds: stored in microseconds, written back in ms.
    void SetPIT_MSecs(unsigned aMSecs);
    void SetKey(const CipElectronicKeySegment& aKey)
    {
        key = aKey;
        pbits |= 1 << KEY;
    }
    void SetCipPortSegment(int aPort, const uint8_t* aAddress, int aLength)
    {
        port.Set(aPort, aAddress, aLength);
        pbits |= 1 << PORT;
    }

    int DeserializePortSegmentGroup(BufReader aInput, int aCtl = 0);

    int Serialize(BufWriter aOutput, int aCtl = 0) const override;
    int SerializedCount(int aCtl = 0) const override;

    CipElectronicKeySegment key;
    CipPortSegment port;
    unsigned pit_usecs;
};

/// The simple data segment (configuration data at the end of a connection path).
class CipSimpleDataSegment : public SegmentGroup {
public:
    void AddWord(CipWord aWord)
    {
        words.push_back(aWord);
        pbits |= 1;
    }
    const Words& Data() const { return words; }
    void Clear()
    {
        words.clear();
        SegmentGroup::Clear();
    }

    int DeserializeDataSegment(BufReader aInput, int aCtl = 0);

    int Serialize(BufWriter aOutput, int aCtl = 0) const override;
    int SerializedCount(int aCtl = 0) const override
    {
        (void) aCtl;
        return int(2 + 2 * words.size());
    }

    Words words;
};

#endif  // TESSEL_CODEC_CIPEPATH_H_
