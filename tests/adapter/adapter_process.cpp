/*
 * Runs the adapter program as a child process in a scratch directory and lets a test follow it
 * through the files written there; a small TCP client plays the peer that registers a session. The
 * constructor forks and execs, the WaitFor methods poll the files, and WaitExit reaps the child
 * and keeps the raw wait status in status_. A status_ of -1 stands for a child not yet reaped, and
 * Signal and the destructor check it so that they never signal a process id the system may have
 * reused.
 */
#include "adapter_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string slurp(const std::string& aPath)
{
    std::ifstream in(aPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool waitFor(const std::function<bool()>& aDone, double aSeconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(aSeconds);
    while (std::chrono::steady_clock::now() < until) {
        if (aDone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline catches a condition that came true during the final sleep.
    return aDone();
}

}  // namespace

AdapterProcess::AdapterProcess(const std::map<std::string, std::string>& aSettings)
{
    char dir[] = "/tmp/eipadapter_test.XXXXXX";
    if (!mkdtemp(dir))
        abort();
    dir_ = dir;
    pid_ = fork();
    if (pid_ == 0) {
        // The change of directory comes first, so the relative file names below land in dir_,
        // where Stdout() and Stderr() read them.
        if (chdir(dir_.c_str()) != 0)
            _exit(127);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // No settings file of the machine leaks into the test.
        setenv("KESTREL_SETTINGS_FILE", "/nonexistent", 1);
        // Applied after the default above, so a test can still name a settings file of its own.
        for (const auto& kv : aSettings)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        execl(EIPADAPTER_PATH, "eipadapter", (char*)nullptr);
        _exit(127);
    }
}

AdapterProcess::~AdapterProcess()
{
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool AdapterProcess::WaitForOutput(const std::string& aText, double aSeconds)
{
    return waitFor([&] { return Stdout().find(aText) != std::string::npos; }, aSeconds);
}

bool AdapterProcess::WaitForLog(const std::string& aText, double aSeconds)
{
    return waitFor([&] { return Log().find(aText) != std::string::npos; }, aSeconds);
}

void AdapterProcess::Signal(int aSignal)
{
    if (pid_ > 0 && status_ == -1)
        kill(pid_, aSignal);
}

int AdapterProcess::WaitExit(double aSeconds)
{
    if (status_ != -1)
        return WEXITSTATUS(status_);
    int status = 0;
    // WNOHANG keeps each poll from blocking, which is what lets the time limit work.
    bool done = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, aSeconds);
    if (!done) {
        // SIGKILL cannot be caught, so the blocking wait that follows ends; the child is reaped
        // here and the caller gets -1 for the timeout.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status_ = status;
        return -1;
    }
    status_ = status;
    // A death by signal is reported the way shells do it: SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string AdapterProcess::Stdout() const
{
    return slurp(dir_ + "/stdout.txt");
}

std::string AdapterProcess::Stderr() const
{
    return slurp(dir_ + "/stderr.txt");
}

std::string AdapterProcess::Log() const
{
    return slurp(dir_ + "/cip_log.txt");
}

int AdapterProcess::LogCount(const std::string& aText) const
{
    std::string log = Log();
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = log.find(aText); at != std::string::npos; at = log.find(aText, at + 1))
        ++n;
    return n;
}

EncapClient::EncapClient(const std::string& aAddress, unsigned aPort)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(aPort));
    inet_pton(AF_INET, aAddress.c_str(), &sa.sin_addr);
    // Bounds each recv to three seconds, so a silent peer makes a call fail instead of hanging the
    // test.
    timeval tv{3, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        Close();
}

EncapClient::~EncapClient()
{
    Close();
}

uint32_t EncapClient::RegisterSession()
{
    if (fd_ < 0)
        return 0;
    uint8_t msg[28] = {0x65, 0x00, 0x04, 0x00};
    msg[24] = 1;  // protocol version 1, option flags 0
    if (send(fd_, msg, sizeof msg, MSG_NOSIGNAL) != ssize_t(sizeof msg))
        return 0;
    uint8_t reply[28];
    size_t got = 0;
    // TCP may deliver the reply in pieces; a close, an error or a timeout before all 28 bytes have
    // arrived gives 0.
    while (got < sizeof reply) {
        ssize_t n = recv(fd_, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            return 0;
        got += size_t(n);
    }
    // Little-endian: bytes 01 02 00 00 give 513. The top byte is widened to unsigned first, as
    // shifting it as an int could reach the sign bit.
    uint32_t status = reply[8] | (reply[9] << 8) | (reply[10] << 16) | (uint32_t(reply[11]) << 24);
    if (status != 0)
        return 0;
    return reply[4] | (reply[5] << 8) | (reply[6] << 16) | (uint32_t(reply[7]) << 24);
}

void EncapClient::Close()
{
    if (fd_ >= 0)
        close(fd_);
    // Makes a second Close() do nothing, so the destructor can follow an explicit one.
    fd_ = -1;
}
