#ifndef TESSEL_CODEC_CIPCONNECTIONDATA_H_
#define TESSEL_CODEC_CIPCONNECTIONDATA_H_

/// The parameter block of one CIP connection as a Forward Open describes it
/// (triad, connection ids, packet intervals, network connection parameters,
/// transport class and trigger, connection path), with the readers of the
/// Forward Open and Forward Close request data and the originator-side
/// writers.
///
/// Directions are named from this device's side: consuming is O->T,
/// producing is T->O.
///
/// Wire fields and pure accessors only: everything declared here is defined
/// in the codec (here or in cipconnectiondata.cpp) and keeps no server
/// state, so that a client that links the codecs alone can use all of it.
/// What a Forward Open means to this device (the instances its paths name,
/// the checks against them, the originator this device is) is the server's
/// TargetConnectionData (connmgr/cipconnectioncheck.h), derived from
/// ConnectionData.

#include <stdint.h>

#include <string>

#include "byte_bufs.h"
#include "cipepath.h"
#include "typedefs.h"

enum IOConnType {
    kIOConnTypeNull = 0,
    kIOConnTypeMulticast = 1,
    kIOConnTypePointToPoint = 2,
    kIOConnTypeInvalid = 3,
};

enum ConnPriority {
    kPriorityLow = 0,
    kPriorityHigh = 1,
    kPrioritySched = 2,
    kPriorityUrgent = 3,
};

enum ConnTriggerType {
    kConnTriggerTypeCyclic = 0,
    kConnTriggerTypeChangeOfState = 1,
    kConnTriggerTypeApplication = 2,
};

enum ConnTransportClass {
    kConnTransportClass0 = 0,
    kConnTransportClass1 = 1,
    kConnTransportClass2 = 2,
    kConnTransportClass3 = 3,
};

enum ConnTimeoutMultiplier {
    kConnTimeoutMultiplier4 = 4,
    kConnTimeoutMultiplier8 = 8,
    kConnTimeoutMultiplier16 = 16,
    kConnTimeoutMultiplier32 = 32,
    kConnTimeoutMultiplier64 = 64,
    kConnTimeoutMultiplier128 = 128,
    kConnTimeoutMultiplier256 = 256,
    kConnTimeoutMultiplier512 = 512,
};

/// Real-time format of I/O data.
enum IOConnRealTimeFmt {
    kRealTimeFmtModeless = 0,
    kRealTimeFmtZeroLengthData = 1,
    kRealTimeFmtHeartbeat = 3,
    kRealTimeFmt32BitHeader = 4,
    kRealTimeSafety = 5,
};

/// One network connection parameter word in its wire form: 16 bits for a
/// Forward Open, 32 bits for a Large Forward Open.
class NetCnParams {
public:
    NetCnParams() : not_large(true), bits(0) {}

    void Set(uint32_t aBits, bool isLarge)
    {
        bits = aBits;
        not_large = !isLarge;
    }
    void Clear()
    {
        not_large = true;
        bits = 0;
    }

    int ConnectionSize() const { return int(not_large ? bits & 0x1ff : bits & 0xffff); }
    bool IsFixed() const { return (bits & (not_large ? 1u << 9 : 1u << 25)) == 0; }
    ConnPriority Priority() const { return ConnPriority((bits >> (not_large ? 10 : 26)) & 3); }
    IOConnType ConnectionType() const { return IOConnType((bits >> (not_large ? 13 : 29)) & 3); }
    bool IsNull() const { return ConnectionType() == kIOConnTypeNull; }
    bool RedundantOwner() const { return (bits & (not_large ? 1u << 15 : 1u << 31)) != 0; }
    bool IsLarge() const { return !not_large; }
    uint32_t Bits() const { return bits; }

    /// "Null", "Multicast", "PointToPoint" or "Invalid".
    const char* ShowConnectionType() const;

    int Serialize(BufWriter& aOutput) const;
    int SerializedCount() const { return not_large ? 2 : 4; }

    bool not_large;
    uint32_t bits;
};

/// The transport type/trigger byte: bit 7 direction, bits 4-6 trigger,
/// bits 0-3 transport class.
class TransportTrigger {
public:
    TransportTrigger() : bits(0) {}

    bool IsServer() const { return (bits & 0x80) != 0; }
    void SetServer(bool isServer) { bits = uint8_t(isServer ? bits | 0x80 : bits & 0x7f); }
    ConnTriggerType Trigger() const { return ConnTriggerType((bits >> 4) & 7); }
    ConnTransportClass Class() const { return ConnTransportClass(bits & 0x0f); }
    void Set(uint8_t aBits) { bits = aBits; }
    uint8_t Bits() const { return bits; }
    void Clear() { bits = 0; }
    int Serialize(BufWriter& aOutput) const
    {
        aOutput.put8(bits);
        return 1;
    }

    uint8_t bits;
};

/// The longest connection path a request can carry: 255 words.
const int kMaxConnectionPathBytes = 2 * 255;

/// A connection path: port segment group, up to three application paths,
/// configuration data, and which application path plays which role.
class ConnectionPath : public Serializeable {
public:
    ConnectionPath() : config_path(0), consuming_path(1), producing_path(2) {}

    /// Empties the segments; the role indices stay.
    void Clear();
    void AssignAppPaths(int aConfig, int aConsuming, int aProducing)
    {
        config_path = int8_t(aConfig);
        consuming_path = int8_t(aConsuming);
        producing_path = int8_t(aProducing);
    }

    /// The role's application path; an always empty path for an unassigned role.
    const CipAppPath& ConfigPath() const { return role(config_path); }
    const CipAppPath& ConsumingPath() const { return role(consuming_path); }
    const CipAppPath& ProducingPath() const { return role(producing_path); }
    /// The same paths to change; null for an unassigned role.
    CipAppPath* MutableConfigPath() { return mutableRole(config_path); }
    CipAppPath* MutableConsumingPath() { return mutableRole(consuming_path); }
    CipAppPath* MutableProducingPath() { return mutableRole(producing_path); }

    /// Reads the path sections in order (port segment group, app_path1..3,
    /// data segment); a failure in a section raises an error naming it, a
    /// segment of no known kind after them "unknown extra segments in
    /// connection path". Returns the bytes consumed.
    int Deserialize(BufReader aInput, int aCtl = 0);

    /// Writes the sections; a later application path leaves out its leading
    /// fields that equal the previous path's, unless aCtl has
    /// CTL_UNCOMPRESSED_EPATH or the compressed form would not read back as
    /// the full form does.
    int Serialize(BufWriter aOutput, int aCtl = 0) const override;
    int SerializedCount(int aCtl = 0) const override;

    /// "(config ...)(consuming ...)(producing ...)" for the roles present.
    std::string Format() const;

    CipPortSegmentGroup port_segs;
    CipAppPath app_path[3];
    CipSimpleDataSegment data_seg;
    int8_t config_path;
    int8_t consuming_path;
    int8_t producing_path;

private:
    /// Writes the sections; the application paths compressed unless aCtl
    /// has CTL_UNCOMPRESSED_EPATH.
    int serialize(BufWriter aOutput, int aCtl) const;
    /// The same application paths.
    bool sameAs(const ConnectionPath& aOther) const;
    const CipAppPath& role(int8_t aIndex) const;
    CipAppPath* mutableRole(int8_t aIndex) { return aIndex < 0 ? nullptr : &app_path[aIndex]; }
};

/// The parameters of one connection (the Forward Open's view).
class ConnectionData : public Serializeable {
public:
    ConnectionData(uint8_t aPriorityTimeTick = 0, uint8_t aTimeoutTicks = 0, CipUdint aConsumingConnectionId = 0,
                   CipUdint aProducingConnectionId = 0, CipUint aConnectionSerialNumber = 0,
                   CipUint aOriginatorVendorId = 0, CipUdint aOriginatorSerialNumber = 0,
                   ConnTimeoutMultiplier aMultiplier = kConnTimeoutMultiplier4, CipUdint aConsumingRPI = 0,
                   CipUdint aProducingRPI = 0);
    virtual ~ConnectionData() {}

    /// Resets every field except the real-time formats and the path's role
    /// indices; the originator's vendor id and serial number become 0.
    void Clear();

    //----- request data (target side) -----
    /// The fixed part of a Forward Open: 35 bytes, 39 for a Large Forward
    /// Open (the path size byte is not consumed). Throws at the end of input.
    int DeserializeForwardOpenRequest(BufReader aInput, bool isLarge);
    /// The five fixed fields of a Forward Close: 10 bytes.
    int DeserializeForwardCloseRequest(BufReader aInput);
    int DeserializeConnectionPath(BufReader aInput) { return conn_path.Deserialize(aInput, 0); }

    bool TriadEquals(const ConnectionData& aOther) const
    {
        return connection_serial_number == aOther.connection_serial_number &&
               originator_vendor_id == aOther.originator_vendor_id &&
               originator_serial_number == aOther.originator_serial_number;
    }

    //----- originator side -----
    /// CTL_FORWARD_OPEN or CTL_FORWARD_CLOSE request data; nothing otherwise.
    /// A connection path longer than 255 words is refused (runtime_error).
    int Serialize(BufWriter aOutput, int aCtl = 0) const override;
    int SerializedCount(int aCtl = 0) const override;

    //----- timeouts -----
    unsigned TimeoutMultiplier() const;
    void SetTimeoutMultiplier(ConnTimeoutMultiplier aMultiplier);
    static unsigned RequestMSecs(unsigned aTickTime, unsigned aTickCounts) { return aTickCounts << aTickTime; }
    void SetOriginatorTimeoutMSecs(unsigned aTimeoutMSecs);
    unsigned TickTime() const { return priority_timetick & 0x0f; }
    void SetTickTime(unsigned aTickTime) { priority_timetick = uint8_t((priority_timetick & 0xf0) | (aTickTime & 0x0f)); }
    unsigned TimeoutTicks() const { return timeout_ticks; }
    void SetTimeoutTicks(unsigned aTicks) { timeout_ticks = uint8_t(aTicks); }

    //----- accessors -----
    CipUdint ConsumingRPI() const { return consuming_RPI_usecs; }
    void SetConsumingRPI(CipUdint aUSecs) { consuming_RPI_usecs = aUSecs; }
    CipUdint ProducingRPI() const { return producing_RPI_usecs; }
    void SetProducingRPI(CipUdint aUSecs) { producing_RPI_usecs = aUSecs; }
    CipUdint ConsumingConnectionId() const { return consuming_connection_id; }
    void SetConsumingConnectionId(CipUdint aId) { consuming_connection_id = aId; }
    CipUdint ProducingConnectionId() const { return producing_connection_id; }
    void SetProducingConnectionId(CipUdint aId) { producing_connection_id = aId; }
    const NetCnParams& ConsumingNCP() const { return consuming_ncp; }
    const NetCnParams& ProducingNCP() const { return producing_ncp; }
    const TransportTrigger& Transport() const { return trigger; }
    const ConnectionPath& ConnPath() const { return conn_path; }
    const CipAppPath& ConfigPath() const { return conn_path.ConfigPath(); }
    const CipAppPath& ConsumingPath() const { return conn_path.ConsumingPath(); }
    const CipAppPath& ProducingPath() const { return conn_path.ProducingPath(); }
    CipUint ConnectionSerialNumber() const { return connection_serial_number; }
    CipUint OriginatorVendorId() const { return originator_vendor_id; }
    CipUdint OriginatorSerialNumber() const { return originator_serial_number; }
    void SetConsumingRTFmt(IOConnRealTimeFmt aFmt) { consuming_fmt = aFmt; }
    IOConnRealTimeFmt ConsumingRTFmt() const { return consuming_fmt; }
    void SetProducingRTFmt(IOConnRealTimeFmt aFmt) { producing_fmt = aFmt; }
    IOConnRealTimeFmt ProducingRTFmt() const { return producing_fmt; }
    /// The production inhibit time of the connection path.
    void SetPIT_USecs(unsigned aUSecs) { conn_path.port_segs.SetPIT_USecs(aUSecs); }
    unsigned GetPIT_USecs() const { return conn_path.port_segs.GetPIT_USecs(); }

    std::string Format() const { return conn_path.Format(); }

    CipUint connection_serial_number;
    CipUint originator_vendor_id;
    CipUdint originator_serial_number;
    TransportTrigger trigger;
    uint8_t priority_timetick;
    uint8_t timeout_ticks;
    uint8_t connection_timeout_multiplier_value;
    uint8_t remaining_path_size;
    CipUdint consuming_RPI_usecs;
    NetCnParams consuming_ncp;
    CipUdint consuming_connection_id;
    CipUdint producing_RPI_usecs;
    NetCnParams producing_ncp;
    CipUdint producing_connection_id;
    ConnectionPath conn_path;
    IOConnRealTimeFmt consuming_fmt;
    IOConnRealTimeFmt producing_fmt;
};

#endif  // TESSEL_CODEC_CIPCONNECTIONDATA_H_
