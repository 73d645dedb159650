// Reading and writing of Forward Open / Forward Close request data and of
// connection paths. No server state: the checks against this device are in
// cipconnectioncheck.cpp.

#include "cipconnectiondata.h"

#include <stdexcept>

#include "trace.h"

//----- network connection parameters ----------------------------------------

const char* NetCnParams::ShowConnectionType() const
{
    // ConnectionType() masks two bits, so the default case stands for the value 3.
    switch (ConnectionType()) {
    case kIOConnTypeNull: return "Null";
    case kIOConnTypeMulticast: return "Multicast";
    case kIOConnTypePointToPoint: return "PointToPoint";
    default: return "Invalid";
    }
}

// Takes the cursor by reference and moves it, unlike the path writers, whose callers must add the
// returned count themselves.
int NetCnParams::Serialize(BufWriter& aOutput) const
{
    if (not_large) {
        aOutput.put16(uint16_t(bits));
        return 2;
    }
    aOutput.put32(bits);
    return 4;
}

//----- connection path -------------------------------------------------------

namespace {

// role() returns a reference, so the empty path for an unassigned role needs an object that
// outlives the call.
const CipAppPath s_empty_path;

/// Re-raises a section's failure as an error that names the section; an
/// overflow error stays one, every other error becomes a runtime error.
[[noreturn]] void sectionFailed(const char* aSection, const std::exception& aError)
{
    // The section text brings its own colon, giving for example "Deserialize: ERROR deserializing
    // app_path1: malformed segment".
    std::string text = std::string("Deserialize") + ": ERROR deserializing " + aSection + aError.what();
    if (dynamic_cast<const std::overflow_error*>(&aError)) {
        throw std::overflow_error(text);
    }
    throw std::runtime_error(text);
}

/// A section's count: a negative one fails the section.
size_t sectionCount(int aCount)
{
    // Converted to size_t, a negative count would become a huge advance. Thrown inside the try
    // block of Deserialize(), this error gets the section's name added.
    if (aCount < 0) {
        throw std::runtime_error("malformed segment");
    }
    return size_t(aCount);
}

}  // namespace

// A negative index marks a role without a path; any other index must be 0 to 2, as it is not
// checked here.
const CipAppPath& ConnectionPath::role(int8_t aIndex) const
{
    return aIndex < 0 ? s_empty_path : app_path[aIndex];
}

void ConnectionPath::Clear()
{
    port_segs.Clear();
    for (CipAppPath& path : app_path) {
        path.Clear();
    }
    data_seg.Clear();
}

// Each section reader gets the rest of the input and returns how many bytes it took, and the
// cursor moves on by that much before the next section is tried. Input that ends early leaves the
// later sections empty. After an exception the sections already read stay filled in, so the object
// is not to be used as a complete path.
int ConnectionPath::Deserialize(BufReader aInput, int aCtl)
{
    Clear();
    const uint8_t* begin = aInput.data();
    // The size before anything is consumed; the pad check at the end needs it after aInput has
    // shrunk.
    ptrdiff_t total = aInput.size();
    const char* section = "PortSegmentGroup: ";
    try {
        if (aInput.size()) {
            aInput += sectionCount(port_segs.DeserializePortSegmentGroup(aInput, aCtl));
        }
        section = "app_path1: ";
        if (aInput.size()) {
            aInput += sectionCount(app_path[0].DeserializeAppPath(aInput, nullptr, aCtl));
        }
        section = "app_path2: ";
        if (aInput.size()) {
            // The preceding path goes along as the source of the leading fields that a compressed
            // path leaves out.
            aInput += sectionCount(app_path[1].DeserializeAppPath(aInput, &app_path[0], aCtl));
        }
        section = "app_path3: ";
        if (aInput.size()) {
            aInput += sectionCount(app_path[2].DeserializeAppPath(aInput, &app_path[1], aCtl));
        }
        section = "data_segment: ";
        if (aInput.size()) {
            aInput += sectionCount(data_seg.DeserializeDataSegment(aInput, aCtl));
        }
    }
    catch (const std::exception& e) {
        sectionFailed(section, e);
    }

    if (aInput.size()) {
        // With 10 bytes in all and 9 consumed, the last one passes as a pad; with 9 in all and 8
        // consumed, the same single byte is an error.
        if (aInput.size() == 1 && total % 2 == 0) {
            ++aInput;  // the trailing pad of an even-length path
        }
        else {
            throw std::runtime_error(std::string("Deserialize") + ": unknown extra segments in connection path");
        }
    }
    return int(aInput.data() - begin);
}

// Works in local buffers: writes the full form, reads it into carried, writes that compressed,
// reads it into back and compares the two. aOutput is touched only once the form is chosen, so a
// failed trial leaves no partial path in it.
int ConnectionPath::Serialize(BufWriter aOutput, int aCtl) const
{
    if (aCtl & CTL_UNCOMPRESSED_EPATH) {
        return serialize(aOutput, aCtl);
    }
    // Compressed from the value the full form carries (what a reader gets),
    // and only when that reads back as the full form does: a path whose
    // every written field repeats the previous one's would vanish, and a
    // path without its class can be taken into the one before it.
    uint8_t full[2 * kMaxConnectionPathBytes];
    uint8_t compressed[2 * kMaxConnectionPathBytes];
    // Stands outside the try block on purpose of its effect: if even the full form cannot be
    // written, there is no fallback and the error goes to the caller.
    int nf = serialize(BufWriter(full, sizeof full), aCtl | CTL_UNCOMPRESSED_EPATH);
    int read_ctl = aCtl & ~CTL_UNCOMPRESSED_EPATH;
    try {
        ConnectionPath carried;
        // Reading must account for every byte of the full form, or carried would not stand for the
        // whole path.
        if (carried.Deserialize(BufReader(full, size_t(nf)), read_ctl) == nf) {
            int nc = carried.serialize(BufWriter(compressed, sizeof compressed), aCtl);
            ConnectionPath back;
            // back is compared with carried, not with this object, since carried holds what a
            // reader of the full form would see.
            if (back.Deserialize(BufReader(compressed, size_t(nc)), read_ctl) == nc && back.sameAs(carried)) {
                aOutput.append(compressed, size_t(nc));
                return nc;
            }
        }
    }
    catch (const std::exception&) {
        // written in full
    }
    aOutput.append(full, size_t(nf));
    return nf;
}

// Port segments and data segment are left out of the comparison because fields are omitted from
// application paths only.
bool ConnectionPath::sameAs(const ConnectionPath& aOther) const
{
    for (int i = 0; i < 3; ++i) {
        if (app_path[i] != aOther.app_path[i]) {
            return false;
        }
    }
    return true;
}

// Writes port segments, the non-empty application paths and the data segment, in the order
// Deserialize() reads them. Sections without content leave no bytes.
int ConnectionPath::serialize(BufWriter aOutput, int aCtl) const
{
    uint8_t* begin = aOutput.data();
    if (port_segs.HasAny()) {
        aOutput += size_t(port_segs.Serialize(aOutput, aCtl));
    }
    // The last path written, which need not be the neighbour in the array, as empty paths are
    // skipped.
    const CipAppPath* previous = nullptr;
    for (const CipAppPath& path : app_path) {
        if (!path.HasAny()) {
            continue;
        }
        // Starts again from the caller's flags for each path, so an omission chosen for one does
        // not carry over to the next.
        int ctl = aCtl;
        if (previous && !(aCtl & CTL_UNCOMPRESSED_EPATH)) {
            if (path.GetClass() == previous->GetClass()) {
                ctl |= CTL_OMIT_CLASS;
            }
            // The instance may go only if a connection point or attribute follows it, otherwise
            // nothing of the path would remain. After class 4, instance 1, connection point 100, a
            // path with class 4, instance 1, connection point 101 is written as connection point
            // 101 alone; a path of just class 4, instance 1 keeps its instance.
            if ((path.HasConnPt() || path.HasAttribute()) && path.GetInstance() == previous->GetInstance()) {
                ctl |= CTL_OMIT_INSTANCE;
            }
            if (path.HasAttribute() && path.GetConnPt() == previous->GetConnPt()) {
                ctl |= CTL_OMIT_CONN_PT;
            }
        }
        aOutput += size_t(path.Serialize(aOutput, ctl));
        previous = &path;
    }
    if (data_seg.HasAny()) {
        aOutput += size_t(data_seg.Serialize(aOutput, aCtl));
    }
    return int(aOutput.data() - begin);
}

int ConnectionPath::SerializedCount(int aCtl) const
{
    // Room for any path read from a request (255 words) and what writing it
    // adds (a PIT in its long form, a class written again).
    uint8_t scratch[2 * kMaxConnectionPathBytes];
    // The length depends on whether the compressed form is usable, so the path is really written
    // and the bytes counted.
    return Serialize(BufWriter(scratch, sizeof scratch), aCtl);
}

// An unassigned role yields the empty path and so adds no text; with no role filled the result is
// an empty string.
std::string ConnectionPath::Format() const
{
    std::string text;
    if (ConfigPath().HasAny()) {
        text += "(config " + ConfigPath().Format() + ")";
    }
    if (ConsumingPath().HasAny()) {
        text += "(consuming " + ConsumingPath().Format() + ")";
    }
    if (ProducingPath().HasAny()) {
        text += "(producing " + ProducingPath().Format() + ")";
    }
    return text;
}

//----- connection data -------------------------------------------------------

ConnectionData::ConnectionData(uint8_t aPriorityTimeTick, uint8_t aTimeoutTicks,
                               CipUdint aConsumingConnectionId, CipUdint aProducingConnectionId,
                               CipUint aConnectionSerialNumber, CipUint aOriginatorVendorId,
                               CipUdint aOriginatorSerialNumber, ConnTimeoutMultiplier aMultiplier,
                               CipUdint aConsumingRPI, CipUdint aProducingRPI)
    : connection_serial_number(aConnectionSerialNumber),
      originator_vendor_id(aOriginatorVendorId),
      originator_serial_number(aOriginatorSerialNumber),
      priority_timetick(aPriorityTimeTick),
      timeout_ticks(aTimeoutTicks),
      connection_timeout_multiplier_value(0),  // x4, whatever is passed
      remaining_path_size(0),
      consuming_RPI_usecs(aConsumingRPI),
      consuming_connection_id(aConsumingConnectionId),
      producing_RPI_usecs(aProducingRPI),
      producing_connection_id(aProducingConnectionId),
      consuming_fmt(kRealTimeFmt32BitHeader),
      producing_fmt(kRealTimeFmtModeless)
{
    (void) aMultiplier;
}

void ConnectionData::Clear()
{
    connection_serial_number = 0;
    originator_vendor_id = 0;
    originator_serial_number = 0;
    trigger.Clear();
    priority_timetick = 0;
    timeout_ticks = 0;
    connection_timeout_multiplier_value = 0;
    remaining_path_size = 0;
    consuming_RPI_usecs = 0;
    consuming_ncp.Clear();
    consuming_connection_id = 0;
    producing_RPI_usecs = 0;
    producing_ncp.Clear();
    producing_connection_id = 0;
    conn_path.Clear();
}

// Wire order is O->T before T->O, which from this device's side means consuming before producing.
// aInput is a copy: the caller uses the returned count to find the path size byte and then reads
// the path through DeserializeConnectionPath(). Fields are stored as they are read, so a throw
// leaves the earlier ones already changed.
int ConnectionData::DeserializeForwardOpenRequest(BufReader aInput, bool isLarge)
{
    const uint8_t* begin = aInput.data();
    priority_timetick = aInput.get8();
    timeout_ticks = aInput.get8();
    consuming_connection_id = aInput.get32();
    producing_connection_id = aInput.get32();
    connection_serial_number = aInput.get16();
    originator_vendor_id = aInput.get16();
    originator_serial_number = aInput.get32();
    connection_timeout_multiplier_value = aInput.get8();
    // Three reserved bytes; Serialize() writes them as zeros.
    aInput += 3;
    consuming_RPI_usecs = aInput.get32();
    // The parameter words are the only fields whose width depends on isLarge, which accounts for
    // the 4 extra bytes of the large form.
    consuming_ncp.Set(isLarge ? aInput.get32() : aInput.get16(), isLarge);
    producing_RPI_usecs = aInput.get32();
    producing_ncp.Set(isLarge ? aInput.get32() : aInput.get16(), isLarge);
    trigger.Set(aInput.get8());
    return int(aInput.data() - begin);
}

// Sets just the tick fields and the triad that identifies the connection; connection ids,
// intervals and path keep their values.
int ConnectionData::DeserializeForwardCloseRequest(BufReader aInput)
{
    const uint8_t* begin = aInput.data();
    priority_timetick = aInput.get8();
    timeout_ticks = aInput.get8();
    connection_serial_number = aInput.get16();
    originator_vendor_id = aInput.get16();
    originator_serial_number = aInput.get32();
    return int(aInput.data() - begin);
}

namespace {

/// The path size byte counts words: a longer path cannot be sent.
void checkPathSize(int aBytes)
{
    // 510 bytes are 255 words and fit; 512 bytes would be 256 words, which wraps to 0 in the size
    // byte.
    if (aBytes > kMaxConnectionPathBytes) {
        throw std::runtime_error("ConnectionData::Serialize() connection path too long for its size byte");
    }
}

}  // namespace

// Writes a Forward Open if its flag is set, even with the close flag set too, and returns 0 with
// neither. Producing fields go where DeserializeForwardOpenRequest() reads consuming ones, so a
// block read from a request and written again comes out with its directions exchanged.
int ConnectionData::Serialize(BufWriter aOutput, int aCtl) const
{
    uint8_t* begin = aOutput.data();
    if (aCtl & CTL_FORWARD_OPEN) {
        // The originator's view: its producing direction is O->T.
        aOutput.put8(priority_timetick).put8(timeout_ticks);
        aOutput.put32(producing_connection_id).put32(consuming_connection_id);
        aOutput.put16(connection_serial_number).put16(originator_vendor_id).put32(originator_serial_number);
        aOutput.put8(connection_timeout_multiplier_value).fill(3, 0);
        aOutput.put32(producing_RPI_usecs);
        producing_ncp.Serialize(aOutput);
        aOutput.put32(consuming_RPI_usecs);
        consuming_ncp.Serialize(aOutput);
        trigger.Serialize(aOutput);
        if (!(aCtl & CTL_OMIT_CONN_PATH)) {
            // Keeps the address of the size byte; put8() below checks that it lies within the
            // buffer and reserves it until the path length is known.
            uint8_t* size_byte = aOutput.data();
            aOutput.put8(0);
            int count = conn_path.Serialize(aOutput, aCtl);
            // The path was written through a copy of the cursor, so this one has to catch up.
            aOutput += size_t(count);
            // Must come before the size byte is filled in, which holds words: a path of 16 bytes
            // gives 8.
            checkPathSize(count);
            *size_byte = uint8_t(count / 2);
        }
    }
    else if (aCtl & CTL_FORWARD_CLOSE) {
        aOutput.put8(priority_timetick).put8(timeout_ticks);
        aOutput.put16(connection_serial_number).put16(originator_vendor_id).put32(originator_serial_number);
        if (!(aCtl & CTL_OMIT_CONN_PATH)) {
            uint8_t* size_byte = aOutput.data();
            // The Forward Close has a reserved byte between the path size and the path; size_byte
            // points at the first of the two.
            aOutput.put8(0).put8(0);
            int count = conn_path.Serialize(aOutput, aCtl);
            aOutput += size_t(count);
            checkPathSize(count);
            *size_byte = uint8_t(count / 2);
        }
    }
    return int(aOutput.data() - begin);
}

int ConnectionData::SerializedCount(int aCtl) const
{
    // The fixed part needs at most 40 bytes, a Large Forward Open with its path size byte, so 64
    // leaves room to spare.
    uint8_t scratch[64 + 2 * kMaxConnectionPathBytes];
    return Serialize(BufWriter(scratch, sizeof scratch), aCtl);
}

unsigned ConnectionData::TimeoutMultiplier() const
{
    // Code 0 gives 4, code 1 gives 8 and code 7 gives 512; larger codes from a request are treated
    // as 7.
    unsigned code = connection_timeout_multiplier_value > 7 ? 7 : connection_timeout_multiplier_value;
    return 1u << (code + 2);
}

// The inverse of TimeoutMultiplier(): counts the halvings until nothing is left. 4 / 8 is 0 and
// gives code 0, 16 / 8 is 2 and gives code 2, 512 / 8 is 64 and gives code 7.
void ConnectionData::SetTimeoutMultiplier(ConnTimeoutMultiplier aMultiplier)
{
    unsigned code = 0;
    for (unsigned v = unsigned(aMultiplier) / 8; v; v >>= 1) {
        ++code;
    }
    connection_timeout_multiplier_value = uint8_t(code);
}

// Picks the smallest tick time whose 255 ticks cover the timeout, which keeps the resolution as
// fine as possible. For 1000 ms, 255 and 510 are too short and 1020 suffices, so tick_time is 2
// and tick_counts is 250.
void ConnectionData::SetOriginatorTimeoutMSecs(unsigned aTimeoutMSecs)
{
    unsigned tick_time = 0;
    // The tick time has four bits, hence the bound of 15; the largest timeout that can be
    // expressed is 255 << 15, or 8355840 ms.
    while (tick_time < 15 && (255u << tick_time) < aTimeoutMSecs) {
        ++tick_time;
    }
    // Rounds up so that the encoded timeout is not shorter than the one asked for: 1001 ms at tick
    // time 2 gives 251 ticks, that is 1004 ms.
    unsigned tick_counts = (aTimeoutMSecs + (1u << tick_time) - 1) >> tick_time;
    TESSEL_TRACE_INFO("%s: tick_time:%u  tick_counts:%u  RequestMSecs:%u  aTimeoutMSecs:%u\n",
                      "SetOriginatorTimeoutMSecs", tick_time, tick_counts, RequestMSecs(tick_time, tick_counts),
                      aTimeoutMSecs);
    // Replaces the low four bits of priority_timetick and keeps the upper ones.
    SetTickTime(tick_time);
    SetTimeoutTicks(tick_counts);
}
