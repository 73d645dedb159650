/*
 * Keeps named tags as raw bytes and answers read, write and masked-write requests on them with CIP
 * statuses. AddTag and AddFile fill the store from text; Read, Write and ReadModifyWrite first
 * pass through locate, which turns a parsed reference into a tag and a start element, or a
 * refusal. Each then checks sizes and ranges before touching the data, so a refused request
 * changes nothing. Both writing services end in settle, which brings the touched elements back to
 * values the tag may hold.
 */
#include "tag_store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <fstream>

namespace {

const uint8_t kPathSegmentError = 0x04;
const uint8_t kPartialTransfer = 0x06;
const uint8_t kPrivilegeViolation = 0x0F;
const uint8_t kReplyTooLarge = 0x11;
const uint8_t kNotEnoughData = 0x13;
const uint8_t kTooMuchData = 0x15;
const uint8_t kGeneralError = 0xFF;
const uint16_t kOffsetError = 0x2104;
const uint16_t kIndexOutOfRange = 0x2105;
const uint16_t kTypeMismatch = 0x2107;

// A negative aExtended means no extended word, while 0 means one that holds 0, so
// outcome(kPathSegmentError, 0) and outcome(kPathSegmentError) are different answers.
CipOutcome outcome(uint8_t aGeneral, int aExtended = -1)
{
    CipOutcome o;
    o.general = aGeneral;
    o.has_extended = aExtended >= 0;
    o.extended = uint16_t(aExtended < 0 ? 0 : aExtended);
    return o;
}

bool parseDouble(const std::string& aText, double* aValue)
{
    // strtod on an empty text stops at its terminator, which the check below would take for a full
    // parse. 12x stops at the x and is refused there.
    if (aText.empty()) {
        return false;
    }
    char* end = nullptr;
    *aValue = strtod(aText.c_str(), &end);
    return end && *end == '\0';
}

// Stores a double in the tag's own format: a BOOL becomes 0 or 1, a REAL is narrowed to a float,
// and a DINT loses its fraction, so 2.9 is kept as 2. The caller must keep aIndex below count.
void storeValue(SimTag* aTag, int aIndex, double aValue)
{
    uint8_t* at = aTag->data.data() + aIndex * aTag->ElemSize();
    if (aTag->type == 0xC1) {
        *at = aValue != 0 ? 1 : 0;
    }
    else if (aTag->type == 0xCA) {
        float f = float(aValue);
        memcpy(at, &f, 4);
    }
    else {
        int32_t v = int32_t(aValue);
        for (int i = 0; i < 4; ++i) {
            at[i] = uint8_t(uint32_t(v) >> (8 * i));
        }
    }
}

// A double holds any DINT or REAL exactly, so settle can compare and ValueText can print all three
// types through this one path. Any non-zero BOOL byte loads as 1.
double loadValue(const SimTag& aTag, int aIndex)
{
    const uint8_t* at = aTag.data.data() + aIndex * aTag.ElemSize();
    if (aTag.type == 0xC1) {
        return *at ? 1 : 0;
    }
    uint32_t bits = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    if (aTag.type == 0xCA) {
        float f;
        memcpy(&f, &bits, 4);
        return f;
    }
    return int32_t(bits);
}

}  // namespace

std::string SimTag::ValueText(int aIndex) const
{
    char text[64];
    double v = loadValue(*this, aIndex);
    if (type == 0xCA) {
        snprintf(text, sizeof text, "%g", v);
    }
    else {
        snprintf(text, sizeof text, "%d", int(v));
    }
    return text;
}

// Cuts the text at the first '=' and then at the first ':', so LEVEL:REAL[3]=1.5 gives the name
// LEVEL and three REAL elements of 1.5. The tag joins the store only after all checks have passed;
// without a value its elements are zero.
bool TagStore::AddTag(const std::string& aText, std::string* aWhy)
{
    std::string text = aText, value;
    size_t eq = text.find('=');
    if (eq != std::string::npos) {
        value = text.substr(eq + 1);
        text = text.substr(0, eq);
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        *aWhy = "tag '" + aText + "' has no type (NAME:DINT, NAME:REAL, NAME:BOOL, NAME:DINT[n])";
        return false;
    }
    SimTag tag;
    tag.name = text.substr(0, colon);
    std::string type = text.substr(colon + 1);
    size_t bracket = type.find('[');
    if (bracket != std::string::npos) {
        char* end = nullptr;
        long count = strtol(type.c_str() + bracket + 1, &end, 10);
        // The bracket must end the type text. The upper bound also catches numbers too big for a
        // long, which strtol turns into the largest long.
        if (!end || strcmp(end, "]") != 0 || count < 1 || count > 10000) {
            *aWhy = "tag '" + aText + "' has a bad element count";
            return false;
        }
        tag.count = int(count);
        type = type.substr(0, bracket);
    }
    if (type == "DINT") {
        tag.type = 0xC4;
    }
    else if (type == "REAL") {
        tag.type = 0xCA;
    }
    else if (type == "BOOL") {
        tag.type = 0xC1;
    }
    else {
        *aWhy = "tag '" + aText + "' has an unknown type";
        return false;
    }
    if (!IsLogixTagName(tag.name.c_str()) || tag.name.find_first_of(".[") != std::string::npos) {
        *aWhy = "tag '" + aText + "' has a bad name";
        return false;
    }
    if (Find(tag.name)) {
        *aWhy = "tag '" + tag.name + "' given twice";
        return false;
    }
    tag.data.assign(size_t(tag.count * tag.ElemSize()), 0);
    if (!value.empty()) {
        double v;
        if (!parseDouble(value, &v)) {
            *aWhy = "tag '" + aText + "' has a bad value";
            return false;
        }
        for (int i = 0; i < tag.count; ++i) {
            storeValue(&tag, i, v);
        }
    }
    tags_.push_back(tag);
    return true;
}

// Stops at the first bad line; tags from the lines before it stay in the store.
bool TagStore::AddFile(const std::string& aPath, std::string* aWhy)
{
    std::ifstream in(aPath);
    if (!in) {
        *aWhy = "cannot read " + aPath;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.resize(hash);
        }
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) {
            continue;
        }
        size_t last = line.find_last_not_of(" \t\r");
        if (!AddTag(line.substr(first, last - first + 1), aWhy)) {
            return false;
        }
    }
    return true;
}

// The pointer leads into the tags_ vector, so it must not be kept across an AddTag, which can move
// the elements.
SimTag* TagStore::Find(const std::string& aName)
{
    for (SimTag& tag : tags_) {
        if (strcasecmp(tag.name.c_str(), aName.c_str()) == 0) {
            return &tag;
        }
    }
    return nullptr;
}

// Refusal is tested before the index, so a refused tag gives the same answer whatever element is
// asked for. No index means element 0, and more than one is a path error. aTag is set only on
// success.
CipOutcome TagStore::locate(const LogixTagRef& aRef, SimTag** aTag, int* aStart)
{
    SimTag* tag = Find(aRef.name);
    if (!tag) {
        return outcome(kPathSegmentError, 0);
    }
    if (tag->refused) {
        return outcome(kPrivilegeViolation);
    }
    *aStart = 0;
    if (aRef.index_count > 1) {
        return outcome(kPathSegmentError, 0);
    }
    if (aRef.index_count == 1) {
        if (aRef.index[0] >= uint32_t(tag->count)) {
            return outcome(kGeneralError, kIndexOutOfRange);
        }
        *aStart = int(aRef.index[0]);
    }
    *aTag = tag;
    return outcome(0);
}

CipOutcome TagStore::Read(const LogixTagRef& aRef, const uint8_t* aRequest, int aSize, bool aFragmented,
                          int aMaxData, std::vector<uint8_t>* aReply)
{
    SimTag* tag = nullptr;
    int start = 0;
    CipOutcome o = locate(aRef, &tag, &start);
    if (o.general) {
        return o;
    }
    int expected = aFragmented ? 6 : 2;
    if (aSize < expected) {
        return outcome(kNotEnoughData);
    }
    if (aSize > expected) {
        return outcome(kTooMuchData);
    }
    int count = aRequest[0] | (aRequest[1] << 8);
    uint32_t offset = aFragmented ? uint32_t(aRequest[2] | aRequest[3] << 8 | aRequest[4] << 16 | uint32_t(aRequest[5]) << 24) : 0;
    int total = count * tag->ElemSize();
    // An offset equal to the total passes and gives a reply with the type and no values.
    if (count < 1 || start + count > tag->count || offset > uint32_t(total)) {
        return outcome(kGeneralError, kIndexOutOfRange);
    }
    int end = total;
    // Ten DINTs with room for 18 bytes: from offset 0 the end is cut from 18 to 16, so four
    // elements go out as a partial transfer and the next request starts at offset 16.
    if (end - int(offset) > aMaxData) {
        // Whole elements only: the client reads on from where this ends.
        end = int(offset) + aMaxData;
        end -= end % tag->ElemSize();
        // Not even one element fits; an empty partial reply would leave the client asking for the
        // same offset again.
        if (end <= int(offset)) {
            return outcome(kReplyTooLarge);
        }
        o = outcome(kPartialTransfer);
    }
    aReply->clear();
    aReply->push_back(uint8_t(tag->type));
    aReply->push_back(uint8_t(tag->type >> 8));
    const uint8_t* from = tag->data.data() + start * tag->ElemSize();
    aReply->insert(aReply->end(), from + offset, from + end);
    return o;
}

CipOutcome TagStore::Write(const LogixTagRef& aRef, const uint8_t* aRequest, int aSize, bool aFragmented)
{
    SimTag* tag = nullptr;
    int start = 0;
    CipOutcome o = locate(aRef, &tag, &start);
    if (o.general) {
        return o;
    }
    int header = aFragmented ? 8 : 4;
    if (aSize < header) {
        return outcome(kNotEnoughData);
    }
    uint16_t type = uint16_t(aRequest[0] | (aRequest[1] << 8));
    int count = aRequest[2] | (aRequest[3] << 8);
    uint32_t offset = aFragmented ? uint32_t(aRequest[4] | aRequest[5] << 8 | aRequest[6] << 16 | uint32_t(aRequest[7]) << 24) : 0;
    if (type != tag->type) {
        return outcome(kGeneralError, kTypeMismatch);
    }
    int total = count * tag->ElemSize();
    if (count < 1 || start + count > tag->count || offset >= uint32_t(total)) {
        return outcome(kGeneralError, kIndexOutOfRange);
    }
    int size = aSize - header;
    int room = total - int(offset);
    // Three BOOLs leave room for 3 bytes but may arrive as 4.
    if (size == room + 1 && room % 2 == 1) {
        size = room;  // the pad byte that makes odd-length data even
    }
    if ((!aFragmented && size < room) || size == 0) {
        return outcome(kNotEnoughData);
    }
    if (size > room) {
        return outcome(kTooMuchData);
    }
    // The controller stores whole elements: a fragment starts and ends at
    // element boundaries.
    if (offset % uint32_t(tag->ElemSize()) != 0 || size % tag->ElemSize() != 0) {
        return outcome(kGeneralError, kOffsetError);
    }
    memcpy(tag->data.data() + start * tag->ElemSize() + offset, aRequest + header, size_t(size));
    // Offset and size become element numbers: with start 2, offset 4 and 8 bytes of DINTs,
    // elements 3 to 4 are settled.
    settle(tag, start + int(offset) / tag->ElemSize(), start + (int(offset) + size - 1) / tag->ElemSize());
    return o;
}

CipOutcome TagStore::ReadModifyWrite(const LogixTagRef& aRef, const uint8_t* aRequest, int aSize)
{
    SimTag* tag = nullptr;
    int start = 0;
    CipOutcome o = locate(aRef, &tag, &start);
    if (o.general) {
        return o;
    }
    if (aSize < 2) {
        return outcome(kNotEnoughData);
    }
    int mask_size = aRequest[0] | (aRequest[1] << 8);
    if (tag->type == 0xCA || mask_size != tag->ElemSize()) {
        return outcome(kGeneralError, kTypeMismatch);  // masks of an integer of the tag's size only
    }
    if (aSize < 2 + 2 * mask_size) {
        return outcome(kNotEnoughData);
    }
    if (aSize > 2 + 2 * mask_size) {
        return outcome(kTooMuchData);
    }
    uint8_t* at = tag->data.data() + start * tag->ElemSize();
    const uint8_t* or_mask = aRequest + 2;
    const uint8_t* and_mask = or_mask + mask_size;
    for (int i = 0; i < mask_size; ++i) {
        // OR comes first, so a bit that is 0 in the AND mask ends as 0 whatever the OR mask holds.
        // OR 0x08 with AND 0xFF sets bit 3; OR 0x00 with AND 0xF7 clears it.
        at[i] = uint8_t((at[i] | or_mask[i]) & and_mask[i]);
    }
    settle(tag, start, start);
    return o;
}

// Works on data already written: a BOOL byte such as 0xFF becomes 1, and a clamped tag's value
// outside its limits moves to the limit it passed. With limits 0 and 100 a written 250 is kept as
// 100, and the write still reports success.
void TagStore::settle(SimTag* aTag, int aFirst, int aLast)
{
    for (int i = aFirst; i <= aLast; ++i) {
        double v = loadValue(*aTag, i);
        if (aTag->type == 0xC1 && v != 0) {
            storeValue(aTag, i, 1);
        }
        if (aTag->clamped && (v < aTag->low || v > aTag->high)) {
            storeValue(aTag, i, v < aTag->low ? aTag->low : aTag->high);
        }
    }
}
