#ifndef PLCTAG_TAG_H_
#define PLCTAG_TAG_H_

#include <stdint.h>

#include <vector>

#include "libplctag.h"
#include "tag_config.h"

class Session;

enum class TagOp { kNone, kRead, kWrite };

/// One tag handle. Every field is guarded by the library lock.
struct Tag {
    int32_t id = 0;
    TagConfig config;
    Session* session = nullptr;  ///< attached session (counted in its refs)

    std::vector<uint8_t> data;   ///< the tag's bytes, little-endian
    uint16_t type_code = 0;      ///< CIP type of the last read, 0 before it
    uint16_t struct_handle = 0;  ///< for structures (type 0x02A0)
    int elem_size = 1;

    int frag_offset = 0;         ///< bytes of a fragmented transfer done
    int frag_size = 0;           ///< bytes of the write piece on the wire

    int status = 0;              ///< PLCTAG_STATUS_* or an error
    TagOp op = TagOp::kNone;     ///< the operation pending, if any
    Tag* next_queued = nullptr;  ///< the session's queue
    bool queued = false;
    int waiters = 0;             ///< threads blocked on this tag
    bool created = false;        ///< the create's read has completed
    tag_callback_func callback = nullptr;
};

#endif  // PLCTAG_TAG_H_
