#ifndef TESTS_TAGPUSHER_TAGPUSHER_PROCESS_H_
#define TESTS_TAGPUSHER_TAGPUSHER_PROCESS_H_

/// The tagpusher program as a child process in a fresh directory, with
/// settings from the environment only, its output and log kept in files.

#include <sys/types.h>

#include <map>
#include <string>

class TagpusherProcess {
public:
    /// Starts the program with aSettings (a log file in its directory unless given).
    explicit TagpusherProcess(const std::map<std::string, std::string>& aSettings);
    ~TagpusherProcess();  ///< kills the program if it still runs

    TagpusherProcess(const TagpusherProcess&) = delete;
    TagpusherProcess& operator=(const TagpusherProcess&) = delete;

    /// Waits up to aSeconds until the log holds aText aCount times.
    bool WaitForLog(const std::string& aText, int aCount = 1, double aSeconds = 30);
    void Signal(int aSignal);
    /// The exit status; -1 if the program did not end within aSeconds (it is
    /// then killed), -2 if a signal ended it.
    int WaitExit(double aSeconds = 30);

    std::string Stdout() const;
    std::string Stderr() const;
    std::string Log() const;

private:
    std::string m_dir;
    pid_t m_pid = -1;
};

#endif  // TESTS_TAGPUSHER_TAGPUSHER_PROCESS_H_
