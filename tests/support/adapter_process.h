#ifndef TESTS_SUPPORT_ADAPTER_PROCESS_H_
#define TESTS_SUPPORT_ADAPTER_PROCESS_H_

// Runs the eipadapter program as a child process in a directory of its own,
// with settings given as environment variables (and no settings file), and
// reads what it printed. Run as root, a test program that links this has a network
// namespace of its own (see adapter_process.cpp).

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class AdapterProcess {
public:
    /// Starts the program; aSettings are added to the environment. Inside
    /// the network namespace aNetns (a name of ip netns) unless it is empty.
    /// With aStdoutPipe its standard output goes into a pipe of one page
    /// (StdoutPipe()) instead of a file, so that a test that stops reading
    /// it holds the adapter's main loop in its next write.
    explicit AdapterProcess(const std::map<std::string, std::string>& aSettings,
                            const std::string& aNetns = "", bool aStdoutPipe = false);
    ~AdapterProcess();

    AdapterProcess(const AdapterProcess&) = delete;
    AdapterProcess& operator=(const AdapterProcess&) = delete;

    /// Waits until standard output holds aText; false after aSeconds.
    bool WaitForOutput(const std::string& aText, double aSeconds = 10);
    /// Waits until the log file holds aText; false after aSeconds.
    bool WaitForLog(const std::string& aText, double aSeconds = 10);
    /// Sends a signal.
    void Signal(int aSignal);
    /// Stops the program (SIGSTOP) and waits until it is stopped; false if
    /// it is not within aSeconds. Continue() lets it go on.
    bool Hold(double aSeconds = 10);
    void Continue();
    /// Waits for the exit; the exit code, or -1 after aSeconds (the process is then killed).
    int WaitExit(double aSeconds = 10);

    std::string Stdout() const;
    /// The read end of the standard output pipe (-1 without aStdoutPipe).
    int StdoutPipe() const { return stdout_pipe_; }
    std::string Stderr() const;
    std::string Log() const;
    const std::string& Dir() const { return dir_; }
    /// Number of times aText occurs in the log file.
    int LogCount(const std::string& aText) const;

private:
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = -1;
    int stdout_pipe_ = -1;
};

/// A blocking TCP client of the encapsulation protocol.
class EncapClient {
public:
    EncapClient(const std::string& aAddress, unsigned aPort = 44818);
    ~EncapClient();

    bool Connected() const { return fd_ >= 0; }
    /// RegisterSession; the session handle, or 0 when refused or on error.
    uint32_t RegisterSession();
    /// Get_Attribute_Single over the registered session (RegisterSession
    /// first): true with the reply's data in *aData when the general status
    /// is 0.
    bool GetAttributeSingle(unsigned aClass, unsigned aInstance, unsigned aAttribute,
                            std::vector<uint8_t>* aData);
    /// Forward Open of the input-only point 150/100/151, point to point,
    /// class 1 cyclic at aRpiUs in both directions: true when the adapter
    /// accepted it; it then produces assembly 100 to this host's UDP 2222.
    bool OpenInputOnly(uint32_t aRpiUs);
    void Close();

private:
    bool receive(uint8_t* aBuf, size_t aCount);
    /// One message-router request in SendRRData; the reply's data when its
    /// general status is 0.
    bool request(const std::vector<uint8_t>& aMr, std::vector<uint8_t>* aData);

    int fd_ = -1;
    uint32_t session_ = 0;
};

#endif  // TESTS_SUPPORT_ADAPTER_PROCESS_H_
