#ifndef LOGIXSIM_TAG_STORE_H_
#define LOGIXSIM_TAG_STORE_H_

/// The simulated controller's tags and the Read Tag / Write Tag services
/// with the checks and statuses of a Logix controller.

#include <stdint.h>

#include <string>
#include <vector>

#include "ciplogixtag.h"

struct SimTag {
    std::string name;
    uint16_t type = 0xC4;  ///< DINT 0xC4, REAL 0xCA, BOOL 0xC1
    int count = 1;         ///< elements
    std::vector<uint8_t> data;
    bool refused = false;  ///< every access answers privilege violation
    bool clamped = false;  ///< written values are held within [low, high]
    double low = 0;
    double high = 0;

    int ElemSize() const { return type == 0xC1 ? 1 : 4; }
    /// Element i as text.
    std::string ValueText(int aIndex) const;
};

/// A CIP outcome: general status and at most one extended status word.
struct CipOutcome {
    uint8_t general = 0;
    bool has_extended = false;
    uint16_t extended = 0;
};

class TagStore {
public:
    /// "NAME:DINT", "NAME:REAL", "NAME:BOOL", "NAME:DINT[n]", each with an
    /// optional "=value" for every element. False with a reason otherwise.
    bool AddTag(const std::string& aText, std::string* aWhy);
    /// One tag per line; '#' starts a comment.
    bool AddFile(const std::string& aPath, std::string* aWhy);

    SimTag* Find(const std::string& aName);

    /// Read Tag, or with aFragmented Read Tag Fragmented (a byte offset
    /// follows the count): aRequest is the data after the path; the reply
    /// data (type and values) goes to aReply. Values beyond aMaxData bytes
    /// are left out with status 0x06 (partial transfer): the reply then
    /// holds as many whole elements as fit.
    CipOutcome Read(const LogixTagRef& aRef, const uint8_t* aRequest, int aSize, bool aFragmented, int aMaxData,
                    std::vector<uint8_t>* aReply);
    /// Write Tag, or with aFragmented Write Tag Fragmented. Fragments hold
    /// whole elements at whole-element offsets; odd-length data may carry
    /// one pad byte.
    CipOutcome Write(const LogixTagRef& aRef, const uint8_t* aRequest, int aSize, bool aFragmented);
    /// Read-Modify-Write Tag: mask size, OR mask, AND mask, each mask of the
    /// integer tag's size; the element becomes (value | OR) & AND.
    CipOutcome ReadModifyWrite(const LogixTagRef& aRef, const uint8_t* aRequest, int aSize);

    const std::vector<SimTag>& Tags() const { return tags_; }

private:
    CipOutcome locate(const LogixTagRef& aRef, SimTag** aTag, int* aStart);
    /// Clamps and normalises the elements first..last after a write.
    static void settle(SimTag* aTag, int aFirst, int aLast);

    std::vector<SimTag> tags_;
};

#endif  // LOGIXSIM_TAG_STORE_H_
