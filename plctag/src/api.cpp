// The C functions: handle checks, blocking with time-outs, data access.
#include <float.h>
#include <limits.h>
#include <string.h>

#include "libplctag.h"
#include "library.h"

namespace {

using Lock = std::unique_lock<std::mutex>;

// Callers take the deadline before they lock, so time spent waiting for the mutex counts against
// the timeout.
Clock::time_point deadlineAfter(int aTimeoutMs)
{
    return Clock::now() + std::chrono::milliseconds(aTimeoutMs);
}

/// Starts aOp on aId; with a timeout waits for it. The status of the call.
int runOp(int32_t aId, TagOp aOp, int aTimeoutMs)
{
    if (aTimeoutMs < 0) {
        return PLCTAG_ERR_BAD_PARAM;
    }
    Clock::time_point deadline = deadlineAfter(aTimeoutMs);
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    Tag* tag = lib.Find(aId);
    if (!tag) {
        return PLCTAG_ERR_NOT_FOUND;
    }
    // A tag runs one operation at a time. The refusal is just the return value: the status of the
    // running operation stays as it is.
    if (tag->op != TagOp::kNone) {
        return PLCTAG_ERR_BUSY;
    }
    lib.Start(tag, aOp);
    if (aTimeoutMs == 0) {
        return PLCTAG_STATUS_PENDING;
    }
    // Wait gets the id, not the pointer, because another thread may destroy the tag while this one
    // waits.
    return lib.Wait(lock, aId, deadline);
}

/// Runs aFn(tag) on aId's data under the lock when [aOffset, aOffset +
/// aSize) lies inside it; otherwise returns the failure status.
template <typename Fn>
int withData(int32_t aId, int aOffset, int aSize, Fn aFn)
{
    // The lock is held until aFn returns, so a value of several bytes is read or written as a
    // whole. aFn must not call anything that takes the lock again.
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    Tag* tag = lib.Find(aId);
    if (!tag) {
        return PLCTAG_ERR_NOT_FOUND;
    }
    // The sign is checked before the conversion to size_t, and the sum is made in size_t so that
    // an offset near INT_MAX cannot overflow an int. With 4 bytes of data, a 4-byte access at
    // offset 0 passes (4 > 4 is false) and one at offset 2 fails (6 > 4).
    if (aOffset < 0 || size_t(aOffset) + size_t(aSize) > tag->data.size()) {
        // The error is recorded only on an idle tag; a tag with an operation in flight keeps its
        // status for whoever polls it.
        tag->status = tag->op == TagOp::kNone ? PLCTAG_ERR_OUT_OF_BOUNDS : tag->status;
        return PLCTAG_ERR_OUT_OF_BOUNDS;
    }
    aFn(tag->data.data() + aOffset);
    return PLCTAG_STATUS_OK;
}

uint64_t getLE(const uint8_t* aBytes, int aSize)
{
    uint64_t value = 0;
    // Goes from the last byte down, so the first ends up lowest: 34 12 gives 0x12, then 0x1234.
    for (int i = aSize - 1; i >= 0; --i) {
        value = (value << 8) | aBytes[i];
    }
    return value;
}

void putLE(uint8_t* aBytes, int aSize, uint64_t aValue)
{
    for (int i = 0; i < aSize; ++i) {
        // Bits above aSize bytes are dropped.
        aBytes[i] = uint8_t(aValue >> (8 * i));
    }
}

/// An unsigned value of aSize bytes; false when it is outside the data.
bool getValue(int32_t aId, int aOffset, int aSize, uint64_t* aValue)
{
    // On failure *aValue is not written, so callers must test the result before they use their
    // uninitialised variable.
    return withData(aId, aOffset, aSize, [&](uint8_t* aBytes) { *aValue = getLE(aBytes, aSize); }) ==
           PLCTAG_STATUS_OK;
}

int setValue(int32_t aId, int aOffset, int aSize, uint64_t aValue)
{
    return withData(aId, aOffset, aSize, [&](uint8_t* aBytes) { putLE(aBytes, aSize, aValue); });
}

}  // namespace

extern "C" {

void plc_tag_set_debug_level(int debug_level)
{
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    lib.debug_level = debug_level;
}

void plc_tag_shutdown(void)
{
    Library::Get().Shutdown(1000, false);
}

int32_t plc_tag_create(const char* attrib_str, int timeout)
{
    if (timeout < 0) {
        return PLCTAG_ERR_BAD_PARAM;
    }
    Clock::time_point deadline = deadlineAfter(timeout);
    // Built and parsed outside the lock; a bad attribute string returns here with nothing
    // registered, and the unique_ptr frees the tag.
    auto tag = std::make_unique<Tag>();
    int status = ParseTagAttributes(attrib_str, &tag->config);
    if (status != PLCTAG_STATUS_OK) {
        return status;
    }
    tag->elem_size = tag->config.elem_size;
    // Zeroes stand in until the first read: elem_size 4 and elem_count 10 give 40 bytes.
    tag->data.assign(size_t(tag->config.elem_size) * size_t(tag->config.elem_count), 0);

    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    // Add takes ownership, so this pointer is good only while the lock is held.
    Tag* raw = tag.get();
    int32_t id = lib.Add(std::move(tag));
    lib.Attach(raw);
    // A Logix tag is read once at creation: its type sizes the data, and
    // a tag the PLC does not have fails here.
    lib.Start(raw, TagOp::kRead);
    // A later failure of the read shows only through the tag's status, and the caller still has to
    // destroy the handle.
    if (timeout == 0) {
        return id;
    }
    status = lib.Wait(lock, id, deadline);
    if (status != PLCTAG_STATUS_OK) {
        // Looked up again, since the tag may have been destroyed during the wait and raw would
        // then dangle.
        raw = lib.Find(id);
        if (raw) {
            lib.Detach(raw);
            lib.tags.erase(id);
        }
        return status;
    }
    return id;
}

int plc_tag_destroy(int32_t tag)
{
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    Tag* t = lib.Find(tag);
    if (!t) {
        return PLCTAG_ERR_NOT_FOUND;
    }
    // The order matters: the running operation is ended first, then the event is raised and the
    // session link dropped while the tag still exists. Erasing comes last, and the wake-up lets
    // threads waiting on this id notice that it is gone.
    lib.Abandon(t, PLCTAG_ERR_ABORT);
    lib.Notify(t, PLCTAG_EVENT_DESTROYED, PLCTAG_STATUS_OK);
    lib.Detach(t);
    lib.tags.erase(tag);
    lib.done.notify_all();
    return PLCTAG_STATUS_OK;
}

int plc_tag_register_callback(int32_t tag_id, tag_callback_func callback_func)
{
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    Tag* t = lib.Find(tag_id);
    if (!t) {
        return PLCTAG_ERR_NOT_FOUND;
    }
    if (!callback_func) {
        return PLCTAG_ERR_NULL_PTR;
    }
    // A callback is not replaced; the old one must be unregistered first.
    if (t->callback) {
        return PLCTAG_ERR_DUPLICATE;
    }
    t->callback = callback_func;
    return PLCTAG_STATUS_OK;
}

int plc_tag_unregister_callback(int32_t tag_id)
{
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    Tag* t = lib.Find(tag_id);
    if (!t) {
        return PLCTAG_ERR_NOT_FOUND;
    }
    // The same status as for an unknown handle.
    if (!t->callback) {
        return PLCTAG_ERR_NOT_FOUND;
    }
    t->callback = nullptr;
    return PLCTAG_STATUS_OK;
}

int plc_tag_abort(int32_t tag)
{
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    Tag* t = lib.Find(tag);
    if (!t) {
        return PLCTAG_ERR_NOT_FOUND;
    }
    // Unlike plc_tag_destroy, this leaves the tag in the table, so its handle stays valid.
    lib.Abandon(t, PLCTAG_ERR_ABORT);
    lib.done.notify_all();
    return PLCTAG_STATUS_OK;
}

int plc_tag_status(int32_t tag)
{
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    Tag* t = lib.Find(tag);
    // An unknown handle gives the same value as a tag the PLC does not have.
    return t ? t->status : PLCTAG_ERR_NOT_FOUND;
}

int plc_tag_read(int32_t tag, int timeout)
{
    return runOp(tag, TagOp::kRead, timeout);
}

int plc_tag_write(int32_t tag, int timeout)
{
    return runOp(tag, TagOp::kWrite, timeout);
}

int plc_tag_get_int_attribute(int32_t tag, const char* attrib_name, int default_value)
{
    if (!attrib_name) {
        return default_value;
    }
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    // Handles are positive, so 0 is free to mean the library itself. The rows are filled on each
    // call, under the lock, and so hold the current settings.
    if (tag == 0) {
        struct {
            const char* name;
            int value;
        } const rows[] = {
            {"version_major", PLCTAG_LIB_VERSION_MAJOR},
            {"version_minor", PLCTAG_LIB_VERSION_MINOR},
            {"version_patch", PLCTAG_LIB_VERSION_PATCH},
            {"debug", lib.debug_level},
            {"idle_timeout_ms", lib.idle_timeout_ms},
        };
        for (const auto& row : rows) {
            if (strcmp(attrib_name, row.name) == 0) {
                return row.value;
            }
        }
        return default_value;
    }
    Tag* t = lib.Find(tag);
    if (!t) {
        return default_value;
    }
    if (strcmp(attrib_name, "elem_size") == 0) {
        return t->elem_size;
    }
    if (strcmp(attrib_name, "elem_count") == 0) {
        return t->config.elem_count;
    }
    if (strcmp(attrib_name, "size") == 0) {
        return int(t->data.size());
    }
    // The default returned for an unknown name looks like a real value, so the error is left in
    // the status, unless an operation is using it.
    if (t->op == TagOp::kNone) {
        t->status = PLCTAG_ERR_UNSUPPORTED;
    }
    return default_value;
}

int plc_tag_set_int_attribute(int32_t tag, const char* attrib_name, int new_value)
{
    if (!attrib_name) {
        return PLCTAG_ERR_BAD_PARAM;
    }
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    if (tag == 0) {
        if (strcmp(attrib_name, "debug") == 0) {
            lib.debug_level = new_value;
            return PLCTAG_STATUS_OK;
        }
        if (strcmp(attrib_name, "idle_timeout_ms") == 0) {
            if (new_value < 0) {
                return PLCTAG_ERR_OUT_OF_BOUNDS;
            }
            lib.idle_timeout_ms = new_value;
            lib.Wake();  // the I/O thread may be waiting for the old deadline
            return PLCTAG_STATUS_OK;
        }
        return PLCTAG_ERR_UNSUPPORTED;
    }
    // No attribute of a single tag can be set; the status only tells whether the handle exists.
    return lib.Find(tag) ? PLCTAG_ERR_UNSUPPORTED : PLCTAG_ERR_NOT_FOUND;
}

int plc_tag_get_size(int32_t tag)
{
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    Tag* t = lib.Find(tag);
    return t ? int(t->data.size()) : PLCTAG_ERR_NOT_FOUND;
}

/// The bit a bit accessor means: a bit tag ("name.N") always its own bit N,
/// whatever offset was given.
static int bitOffset(int32_t aId, int aOffsetBit)
{
    // Takes and releases the lock itself, and withData then locks again: the mutex is not
    // recursive, so the two cannot share one lock. For an unknown handle the offset passes through
    // unchanged, and withData reports the missing tag.
    Library& lib = Library::Get();
    Lock lock(lib.mutex);
    Tag* tag = lib.Find(aId);
    return tag && tag->config.bit >= 0 ? tag->config.bit : aOffsetBit;
}

int plc_tag_get_bit(int32_t tag, int offset_bit)
{
    offset_bit = bitOffset(tag, offset_bit);
    // Must come before the division: -1 / 8 is 0, which would pass the range check as byte 0, and
    // -1 % 8 would give a negative shift.
    if (offset_bit < 0) {
        return PLCTAG_ERR_OUT_OF_BOUNDS;
    }
    uint64_t byte = 0;
    // Bit 13 is bit 5 of byte 1 (13 / 8 = 1, 13 % 8 = 5).
    int status = withData(tag, offset_bit / 8, 1, [&](uint8_t* aBytes) { byte = *aBytes; });
    return status == PLCTAG_STATUS_OK ? int((byte >> (offset_bit % 8)) & 1) : status;
}

int plc_tag_set_bit(int32_t tag, int offset_bit, int val)
{
    offset_bit = bitOffset(tag, offset_bit);
    if (offset_bit < 0) {
        return PLCTAG_ERR_OUT_OF_BOUNDS;
    }
    uint8_t mask = uint8_t(1u << (offset_bit % 8));
    // The byte is read and changed under one lock, so neighbouring bits set by other threads are
    // not lost. Any nonzero val sets the bit.
    return withData(tag, offset_bit / 8, 1, [&](uint8_t* aBytes) {
        *aBytes = val ? uint8_t(*aBytes | mask) : uint8_t(*aBytes & ~mask);
    });
}

uint32_t plc_tag_get_uint32(int32_t tag, int offset)
{
    uint64_t v;
    // UINT32_MAX can also be real data; plc_tag_status helps to tell a failure from it. The other
    // getters likewise return a limit of their type.
    return getValue(tag, offset, 4, &v) ? uint32_t(v) : UINT32_MAX;
}

int plc_tag_set_uint32(int32_t tag, int offset, uint32_t val)
{
    // Changes the tag's buffer only; plc_tag_write starts the transfer to the PLC.
    return setValue(tag, offset, 4, val);
}

int32_t plc_tag_get_int32(int32_t tag, int offset)
{
    uint64_t v;
    // Narrowed to 32 bits before the sign is applied: FE FF FF FF reads as -2, not 4294967294.
    return getValue(tag, offset, 4, &v) ? int32_t(uint32_t(v)) : INT32_MIN;
}

int plc_tag_set_int32(int32_t tag, int offset, int32_t val)
{
    return setValue(tag, offset, 4, uint32_t(val));
}

uint16_t plc_tag_get_uint16(int32_t tag, int offset)
{
    uint64_t v;
    return getValue(tag, offset, 2, &v) ? uint16_t(v) : UINT16_MAX;
}

int plc_tag_set_uint16(int32_t tag, int offset, uint16_t val)
{
    return setValue(tag, offset, 2, val);
}

int16_t plc_tag_get_int16(int32_t tag, int offset)
{
    uint64_t v;
    return getValue(tag, offset, 2, &v) ? int16_t(uint16_t(v)) : INT16_MIN;
}

int plc_tag_set_int16(int32_t tag, int offset, int16_t val)
{
    return setValue(tag, offset, 2, uint16_t(val));
}

uint8_t plc_tag_get_uint8(int32_t tag, int offset)
{
    uint64_t v;
    return getValue(tag, offset, 1, &v) ? uint8_t(v) : UINT8_MAX;
}

int plc_tag_set_uint8(int32_t tag, int offset, uint8_t val)
{
    return setValue(tag, offset, 1, val);
}

int8_t plc_tag_get_int8(int32_t tag, int offset)
{
    uint64_t v;
    return getValue(tag, offset, 1, &v) ? int8_t(uint8_t(v)) : INT8_MIN;
}

int plc_tag_set_int8(int32_t tag, int offset, int8_t val)
{
    return setValue(tag, offset, 1, uint8_t(val));
}

float plc_tag_get_float32(int32_t tag, int offset)
{
    uint64_t v;
    if (!getValue(tag, offset, 4, &v)) {
        // FLT_MIN is the smallest positive normal float, not the most negative one, so a test for
        // a value below zero misses this failure.
        return FLT_MIN;
    }
    uint32_t bits = uint32_t(v);
    float value;
    // Copies the bit pattern without converting the number: 0x3F800000 becomes 1.0.
    memcpy(&value, &bits, sizeof value);
    return value;
}

int plc_tag_set_float32(int32_t tag, int offset, float val)
{
    uint32_t bits;
    memcpy(&bits, &val, sizeof bits);
    return setValue(tag, offset, 4, bits);
}

}  // extern "C"
