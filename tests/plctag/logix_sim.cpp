/*
 * Runs the simulator as a child process, steering it with signals and reading the text lines it
 * prints. Start passes address, port and tags on the command line and learns the real port from
 * the first line, which the gateway text then uses. Counts and Stop send a signal only after a
 * successful Start, and both find their numbers through parseCounts. IdleTime is separate: it
 * changes a library setting and puts the old value back.
 */
#include "logix_sim.h"

#include <signal.h>
#include <stdio.h>
#include <time.h>

#include "libplctag.h"

bool LogixSim::Start(const std::vector<std::string>& aArgs, std::string* aWhy, const std::string& aAddress,
                     int aPort)
{
    address_ = aAddress;
    std::vector<std::string> argv = {LOGIXSIM_PATH, "--address", aAddress, "--port", std::to_string(aPort)};
    argv.insert(argv.end(), aArgs.begin(), aArgs.end());
    if (!child_.Start(argv)) {
        *aWhy = "cannot start logixsim";
        return false;
    }
    std::string line;
    if (!child_.ReadLine(&line, 5000) || sscanf(line.c_str(), "logixsim: listening on %*[^:]:%d", &port_) != 1) {
        *aWhy = "logixsim did not start: '" + line + "'";
        return false;
    }
    running_ = true;
    return true;
}

std::string LogixSim::Attributes(const std::string& aName, int aCount, const std::string& aExtra) const
{
    std::string text = "protocol=ab-eip&gateway=" + Gateway() + "&path=1,0&plc=ControlLogix&elem_size=1&name=" + aName;
    if (aCount != 1) {
        text += "&elem_count=" + std::to_string(aCount);
    }
    return text + aExtra;
}

bool LogixSim::parseCounts(const std::string& aLine, SimCounts* aCounts)
{
    // A tag line stops matching before the first number and leaves the counts alone, which lets
    // Stop offer every line.
    return sscanf(aLine.c_str(),
                  "logixsim: tcp_connections=%d sessions=%d forward_opens=%d forward_closes=%d requests=%d",
                  &aCounts->tcp_connections, &aCounts->sessions, &aCounts->forward_opens,
                  &aCounts->forward_closes, &aCounts->requests) == 5;
}

SimCounts LogixSim::Counts()
{
    SimCounts counts;
    if (!running_) {
        return counts;
    }
    kill(child_.pid(), SIGUSR1);
    std::string line;
    while (child_.ReadLine(&line, 5000)) {
        if (parseCounts(line, &counts)) {
            break;
        }
    }
    return counts;
}

SimCounts LogixSim::Stop(std::map<std::string, std::string>* aValues)
{
    SimCounts counts;
    if (!running_) {
        return counts;
    }
    // Cleared first, so a second Stop, or a later Counts, returns all -1 and signals no process.
    running_ = false;
    kill(child_.pid(), SIGTERM);
    int exit_code = -1;
    std::string output = child_.WaitOutput(10000, &exit_code);
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        parseCounts(line, &counts);
        const std::string kTag = "logixsim: tag ";
        size_t equals = line.find(" = ");
        // "logixsim: tag Counter = 5" stores "5" under "Counter".
        if (aValues && line.compare(0, kTag.size(), kTag) == 0 && equals != std::string::npos) {
            (*aValues)[line.substr(kTag.size(), equals - kTag.size())] = line.substr(equals + 3);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return counts;
}

IdleTime::IdleTime(int aMs) : saved_(plc_tag_get_int_attribute(0, "idle_timeout_ms", 5000))
{
    plc_tag_set_int_attribute(0, "idle_timeout_ms", aMs);
}

IdleTime::~IdleTime()
{
    plc_tag_set_int_attribute(0, "idle_timeout_ms", saved_);
}
