#ifndef TESTS_SUPPORT_SUBNET_H_
#define TESTS_SUPPORT_SUBNET_H_

// Test networks and processes for the tests that talk to the adapter from
// outside: a two-host subnet 198.18.0.0/24 of network namespaces of the
// test's own (the adapter's host 198.18.0.1 on veth0, the peer's 198.18.0.2
// on veth1) and programs started as children (adapter_device.h starts the
// eipadapter program itself).

#include <sys/types.h>

#include <string>
#include <vector>

extern const char* const kSubnetStackIp;
extern const char* const kSubnetPeerIp;

/// Two network namespaces joined by a veth pair; names carry the pid and a
/// label. Destroyed (with everything in them) by the destructor.
class TwoHostSubnet {
public:
    explicit TwoHostSubnet(const char* aLabel);
    ~TwoHostSubnet();
    TwoHostSubnet(const TwoHostSubnet&) = delete;
    TwoHostSubnet& operator=(const TwoHostSubnet&) = delete;

    /// Creates both namespaces and the link; false with a reason if not.
    bool Create(std::string* aWhy);

    const std::string& StackNs() const { return m_stack_ns; }
    const std::string& PeerNs() const { return m_peer_ns; }

    /// A socket of aType created inside the peer's namespace (it stays
    /// there); -1 on failure.
    int PeerSocket(int aType) const;

private:
    std::string m_stack_ns;
    std::string m_peer_ns;
    bool m_created = false;
};

/// A child process; killed (SIGTERM, then SIGKILL) and reaped by the
/// destructor if still running.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Starts aArgv (aArgv[0] searched in PATH), inside network namespace
    /// aNs unless it is empty; its standard output is read by ReadLine and
    /// Output, its standard error goes to the test's.
    bool Start(const std::vector<std::string>& aArgv, const std::string& aNs = "");
    /// The next line of output without its newline, waiting up to aMSecs;
    /// false at the end or on time-out.
    bool ReadLine(std::string* aLine, int aMSecs);
    /// Everything the child writes until it ends (at most aMSecs); sets
    /// *aExit to its exit status (-1 if it had to be killed).
    std::string WaitOutput(int aMSecs, int* aExit);
    /// Sends aSignal and waits up to aMSecs for the end; the exit status, or
    /// -1 if it was killed.
    int Stop(int aSignal, int aMSecs);

    pid_t pid() const { return m_pid; }

private:
    int waitEnd(int aMSecs);

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffered;
};

/// Milliseconds on a monotonic clock.
long NowMSecs();

/// A private temporary directory (removed with its files by the destructor).
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

#endif  // TESTS_SUPPORT_SUBNET_H_
