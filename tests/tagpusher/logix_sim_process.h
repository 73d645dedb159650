#ifndef TESTS_TAGPUSHER_LOGIX_SIM_PROCESS_H_
#define TESTS_TAGPUSHER_LOGIX_SIM_PROCESS_H_

/// One Logix tag simulator (tools/logixsim) serving a PLC's tags on
/// ADDRESS:44818, as a child process; what it held when it stopped.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class LogixSimProcess {
public:
    /// The simulator program of this build; empty when it was not built.
    static std::string Program();

    /// Starts the simulator on aAddress with aTags (NAME:DINT ...) and the
    /// extra options (for example "--refuse", "NAME"); Started() tells
    /// whether it listens.
    LogixSimProcess(const std::string& aAddress, const std::vector<std::string>& aTags,
                    const std::vector<std::string>& aOptions = {});
    ~LogixSimProcess();

    LogixSimProcess(const LogixSimProcess&) = delete;
    LogixSimProcess& operator=(const LogixSimProcess&) = delete;

    bool Started() const { return m_started; }
    /// Asks for the counts so far (TCP connections, sessions, requests).
    std::map<std::string, int> Counts();
    /// Stops it (SIGTERM) and returns each tag's value as it printed them.
    std::map<std::string, std::string> Stop();
    /// Stops it at once, without a report.
    void Kill();

    std::string Output() const;

private:
    std::string m_dir;
    pid_t m_pid = -1;
    bool m_started = false;
};

#endif  // TESTS_TAGPUSHER_LOGIX_SIM_PROCESS_H_
