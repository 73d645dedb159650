#include "subnet.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

const char* const kSubnetStackIp = "198.18.0.1";
const char* const kSubnetPeerIp = "198.18.0.2";

namespace {

/// In a forked child: replaces the process by aArgv (searched on PATH);
/// exits with 127 if that fails.
[[noreturn]] void execArgv(const std::vector<std::string>& aArgv)
{
    std::vector<char*> argv;
    for (const std::string& a : aArgv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

/// Runs aArgv without a shell; true when it exits with 0.
bool run(const std::vector<std::string>& aArgv, std::string* aWhy)
{
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execArgv(aArgv);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (aWhy) {
            *aWhy = "failed:";
            for (const std::string& a : aArgv)
                *aWhy += " " + a;
        }
        return false;
    }
    return true;
}

}  // namespace

long NowMSecs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

/// Waits for output on aFd until aUntilMSecs (NowMSecs() time) and appends
/// what one read brings to *aOut; false when time is up or the output ended.
bool readMore(int aFd, long aUntilMSecs, std::string* aOut)
{
    for (;;) {
        long left = aUntilMSecs - NowMSecs();
        if (left <= 0)
            return false;
        pollfd p = {aFd, POLLIN, 0};
        if (poll(&p, 1, int(left)) > 0)
            break;
    }
    char buf[4096];
    ssize_t n = read(aFd, buf, sizeof buf);
    if (n <= 0)
        return false;
    aOut->append(buf, size_t(n));
    return true;
}

}  // namespace

//----- TwoHostSubnet ---------------------------------------------------------

TwoHostSubnet::TwoHostSubnet(const char* aLabel)
{
    std::string suffix = std::string(aLabel) + std::to_string(getpid());
    m_stack_ns = "devobj-s-" + suffix;
    m_peer_ns = "devobj-p-" + suffix;
}

TwoHostSubnet::~TwoHostSubnet()
{
    if (m_created) {
        run({"ip", "netns", "del", m_stack_ns}, nullptr);
        run({"ip", "netns", "del", m_peer_ns}, nullptr);
    }
}

bool TwoHostSubnet::Create(std::string* aWhy)
{
    if (!run({"ip", "netns", "add", m_stack_ns}, aWhy))
        return false;
    m_created = true;
    const std::string& s = m_stack_ns;
    const std::string& p = m_peer_ns;
    return run({"ip", "netns", "add", p}, aWhy) &&
           run({"ip", "-n", s, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns", p}, aWhy) &&
           run({"ip", "-n", s, "addr", "add", "198.18.0.1/24", "broadcast", "198.18.0.255", "dev", "veth0"}, aWhy) &&
           run({"ip", "-n", p, "addr", "add", "198.18.0.2/24", "broadcast", "198.18.0.255", "dev", "veth1"}, aWhy) &&
           run({"ip", "-n", s, "link", "set", "lo", "up"}, aWhy) &&
           run({"ip", "-n", p, "link", "set", "lo", "up"}, aWhy) &&
           run({"ip", "-n", s, "link", "set", "veth0", "up"}, aWhy) &&
           run({"ip", "-n", p, "link", "set", "veth1", "up"}, aWhy) &&
           // 255.255.255.255 needs a route to leave by.
           run({"ip", "-n", s, "route", "add", "default", "dev", "veth0"}, aWhy) &&
           run({"ip", "-n", p, "route", "add", "default", "dev", "veth1"}, aWhy);
}

int TwoHostSubnet::PeerSocket(int aType) const
{
    int result = -1;
    std::string path = "/var/run/netns/" + m_peer_ns;
    // The namespace of a thread of its own; the socket stays in it.
    std::thread t([&] {
        int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0)
            return;
        if (setns(ns, CLONE_NEWNET) == 0)
            result = socket(AF_INET, aType, 0);
        close(ns);
    });
    t.join();
    return result;
}

//----- Child -----------------------------------------------------------------

Child::~Child()
{
    if (m_pid > 0)
        Stop(SIGTERM, 2000);
    if (m_out >= 0)
        close(m_out);
}

bool Child::Start(const std::vector<std::string>& aArgv, const std::string& aNs)
{
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> args;
    if (!aNs.empty())
        args = {"ip", "netns", "exec", aNs};
    args.insert(args.end(), aArgv.begin(), aArgv.end());

    m_pid = fork();
    if (m_pid == 0) {
        dup2(pipefd[1], 1);
        execArgv(args);
    }
    close(pipefd[1]);
    m_out = pipefd[0];
    return m_pid > 0;
}

bool Child::ReadLine(std::string* aLine, int aMSecs)
{
    long until = NowMSecs() + aMSecs;
    for (;;) {
        size_t nl = m_buffered.find('\n');
        if (nl != std::string::npos) {
            *aLine = m_buffered.substr(0, nl);
            m_buffered.erase(0, nl + 1);
            return true;
        }
        if (!readMore(m_out, until, &m_buffered))
            return false;
    }
}

std::string Child::WaitOutput(int aMSecs, int* aExit)
{
    long until = NowMSecs() + aMSecs;
    std::string out = m_buffered;
    m_buffered.clear();
    while (readMore(m_out, until, &out)) {
    }
    *aExit = Stop(SIGTERM, 2000);
    return out;
}

int Child::waitEnd(int aMSecs)
{
    long until = NowMSecs() + aMSecs;
    int status = 0;
    while (NowMSecs() < until) {
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    return -2;
}

int Child::Stop(int aSignal, int aMSecs)
{
    if (m_pid <= 0)
        return -1;
    int status = 0;
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    kill(m_pid, aSignal);
    int result = waitEnd(aMSecs);
    if (result == -2) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }
    return result;
}

//----- TempDir ---------------------------------------------------------------

TempDir::TempDir()
{
    char templ[] = "/tmp/devobj-XXXXXX";
    const char* made = mkdtemp(templ);
    m_path = made ? made : "/tmp";
}

TempDir::~TempDir()
{
    if (m_path != "/tmp")
        run({"rm", "-rf", m_path}, nullptr);
}
