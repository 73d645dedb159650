#ifndef FUZZ_SUPPORT_FUZZ_VALUES_H_
#define FUZZ_SUPPORT_FUZZ_VALUES_H_

/// The value of a decoded EPATH segment as its writer carries it over, as
/// text: the round-trip targets compare what was read first with what was
/// read back. Parts a writer leaves out by its rules (the attribute behind a
/// connection point, the connection point behind an assembly instance) are
/// not part of the value.

#include <string>

#include "cipepath.h"

namespace fuzz {

std::string written(const CipAppPath& aPath);
std::string written(const CipElectronicKeySegment& aKey);
std::string written(const CipPortSegment& aPort);
std::string written(const CipPortSegmentGroup& aGroup);
std::string written(const CipSimpleDataSegment& aData);

}  // namespace fuzz

#endif  // FUZZ_SUPPORT_FUZZ_VALUES_H_
