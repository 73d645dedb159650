#ifndef SHARED_PROGRAM_INFO_H_
#define SHARED_PROGRAM_INFO_H_

/// What both programs say about themselves on their command line: --help
/// (or -h) prints how to run them, with the settings that concern them and
/// an example; --version prints the version of the package they belong to.
/// Neither starts anything.

#include <string>

namespace programinfo {

/// The version of the gateway's package (the Debian package carries the same).
const char* Version();

/// Which settings a program reads, besides the database's.
enum class Scope { kAdapter, kTagWriter, kStatusPage };

struct Usage {
    const char* program;      ///< "eipadapter"
    const char* description;  ///< what it does, one short paragraph of whole lines
    Scope scope;
    const char* example;      ///< one command line
};

/// The text --help prints.
std::string UsageText(const Usage& aUsage);

/// Handles the command line: -1 when the program is to run (no arguments);
/// otherwise the exit code: 0 after --help, -h or --version, 2 after any
/// other argument (named on standard error).
int HandleArguments(int argc, char** argv, const Usage& aUsage);

}  // namespace programinfo

#endif  // SHARED_PROGRAM_INFO_H_
