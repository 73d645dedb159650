#ifndef TESSEL_CODEC_CIPLOGIXTAG_H_
#define TESSEL_CODEC_CIPLOGIXTAG_H_

/// Logix tag names and their request paths.
///
/// A tag name is one or more identifiers joined by '.', each optionally
/// followed by an index list "[n]", "[n,m]" or "[n,m,k]"; the first may be
/// "Program:<name>". On the wire every identifier is an ANSI extended
/// symbolic segment (0x91) and every index a member segment of the
/// smallest form that holds it (0x28, 0x29 or 0x2A). Nothing else is
/// accepted, so a name taken from outside can never change the request.

#include <stddef.h>
#include <stdint.h>

#include "byte_bufs.h"

/// Longest identifier between two dots.
const int kLogixMaxIdentifierLength = 40;
/// Longest tag name accepted as a whole.
const int kLogixMaxTagNameLength = 255;

/// True when aName is a tag name of the syntax above.
bool IsLogixTagName(const char* aName);

/// Writes the request path of aName (an even number of bytes); returns the
/// bytes written, or -1 when aName is not a tag name or aOutput has no room.
int EncodeLogixTagPath(const char* aName, BufWriter aOutput);

/// A decoded request path: the name text without indices ("a.b") and the
/// indices that followed the last identifier.
struct LogixTagRef {
    char name[kLogixMaxTagNameLength + 1];
    uint32_t index[3];
    int index_count;
};

/// Reads a request path of symbolic and member segments (all of aPath);
/// returns false when it holds anything else or the indices do not follow
/// the last identifier only.
bool DecodeLogixTagPath(BufReader aPath, LogixTagRef* aRef);

#endif  // TESSEL_CODEC_CIPLOGIXTAG_H_
