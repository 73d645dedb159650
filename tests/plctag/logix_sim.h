#ifndef TESTS_PLCTAG_LOGIX_SIM_H_
#define TESTS_PLCTAG_LOGIX_SIM_H_

// The Logix tag simulator as a child process on loopback, for the tests of
// the tag client: started on a free port, asked for its counts, stopped
// with its final report.

#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "subnet.h"

struct SimCounts {
    int tcp_connections = -1;
    int sessions = -1;
    int forward_opens = -1;
    int forward_closes = -1;
    int requests = -1;
};

/// Sets the library's session idle time for the life of the object.
class IdleTime {
public:
    explicit IdleTime(int aMs);
    ~IdleTime();

private:
    int saved_;
};

class LogixSim {
public:
    /// Starts logixsim with aArgs (tags and options) on aAddress and a free
    /// port, or aPort; false with the reason.
    bool Start(const std::vector<std::string>& aArgs, std::string* aWhy, const std::string& aAddress = "127.0.0.1",
               int aPort = 0);
    int Port() const { return port_; }
    /// "address:port" for the gateway attribute.
    std::string Gateway() const { return address_ + ":" + std::to_string(port_); }
    /// The attribute string of a tag on this simulator.
    std::string Attributes(const std::string& aName, int aCount = 1, const std::string& aExtra = "") const;

    /// The counts so far (the simulator is asked with SIGUSR1).
    SimCounts Counts();
    /// Waits up to aMSecs until aDone(counts) holds; the last counts.
    template <typename Pred>
    SimCounts WaitCounts(Pred aDone, int aMSecs);

    /// Stops it (SIGTERM); the final counts and the tags' values.
    SimCounts Stop(std::map<std::string, std::string>* aValues = nullptr);

private:
    static bool parseCounts(const std::string& aLine, SimCounts* aCounts);

    Child child_;
    std::string address_;
    int port_ = 0;
    bool running_ = false;
};

template <typename Pred>
SimCounts LogixSim::WaitCounts(Pred aDone, int aMSecs)
{
    long until = NowMSecs() + aMSecs;
    SimCounts counts = Counts();
    while (!aDone(counts) && NowMSecs() < until) {
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        counts = Counts();
    }
    return counts;
}

#endif  // TESTS_PLCTAG_LOGIX_SIM_H_
