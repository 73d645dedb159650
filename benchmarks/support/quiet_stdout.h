// Standard output sent to /dev/null for a while, for benchmarks of code that
// prints (traces, hex dumps) and whose figures should not include a terminal.

#pragma once

class QuietStdout {
public:
    QuietStdout() = default;
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
    /// Restores standard output if it is still quiet.
    ~QuietStdout();

    /// true: standard output to /dev/null; false: back to where it was.
    /// Saying the same twice changes nothing.
    void Quiet(bool aQuiet);

private:
    int saved_stdout_ = -1;
};
