#ifndef BENCHMARKS_ADAPTER_LATENCY_ADAPTER_CHILD_H_
#define BENCHMARKS_ADAPTER_LATENCY_ADAPTER_CHILD_H_

// The eipadapter program as a child process of the benchmark, in a working
// directory of its own (its standard output, standard error and log go
// there), and what the kernel counts for it.

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <string>

/// CPU time and context switches of every thread of a process.
struct ProcessUsage {
    uint64_t cpu_ns = 0;     ///< time on a CPU, all threads
    uint64_t switches = 0;   ///< voluntary and involuntary context switches, all threads
};

class AdapterChild {
public:
    /// Starts aProgram with aSettings added to its environment.
    AdapterChild(const std::string& aProgram, const std::map<std::string, std::string>& aSettings);
    ~AdapterChild();
    AdapterChild(const AdapterChild&) = delete;
    AdapterChild& operator=(const AdapterChild&) = delete;

    /// Waits (about 10 s at most) until the program printed "running...".
    bool WaitRunning();
    /// Ends the program with SIGINT; its exit code, or -1.
    int Stop();
    ProcessUsage Usage() const;
    /// Bytes the program has written to its standard output so far.
    long StdoutBytes() const;
    std::string Output() const;
    pid_t Pid() const { return pid_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

/// Puts the calling process into a network namespace of its own with its
/// loopback interface up; false with the reason in *aWhy.
bool EnterOwnNetworkNamespace(std::string* aWhy);

#endif  // BENCHMARKS_ADAPTER_LATENCY_ADAPTER_CHILD_H_
