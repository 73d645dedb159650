#ifndef TESTS_TAGPUSHER_TAGPUSHER_LOG_H_
#define TESTS_TAGPUSHER_TAGPUSHER_LOG_H_

/// The application log of a test process (one file for the whole process)
/// and what a test wrote to it.

#include <stddef.h>

#include <string>

class LogCapture {
public:
    /// Opens the process's log on first use and marks where this test starts.
    void Start();
    /// Records written since Start() or the previous Take().
    std::string Take();

    /// The process's log file.
    static const std::string& Path();

private:
    size_t m_taken = 0;
};

/// False while the tag client of this build is only a placeholder (its
/// operations answer "not implemented"); tests that need PLC connections
/// are skipped then.
bool TagClientWorks();

/// How often aPart occurs in aText.
size_t CountOf(const std::string& aText, const std::string& aPart);

#endif  // TESTS_TAGPUSHER_TAGPUSHER_LOG_H_
