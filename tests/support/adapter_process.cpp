/*
 * Runs the eipadapter program in a temporary directory and talks to it over TCP. The waiting
 * methods poll a file or the process state through waitFor. A status_ of -1 means the child is not
 * yet reaped; WaitExit sets it, and Signal, Hold and the destructor look at it first, because a
 * reaped pid may belong to another process. In EncapClient, RegisterSession has to succeed before
 * GetAttributeSingle or OpenInputOnly, which both go through request.
 */
#include "adapter_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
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

#include "own_loopback.h"

namespace {

/// Run as root, the test process (with the adapters and the database server
/// it starts) has a network namespace of its own, so that its fixed
/// loopback addresses never meet those of another run of the suite.
::testing::Environment* const s_own_loopback = ::testing::AddGlobalTestEnvironment(new OwnLoopback);

// A file that does not exist yet gives an empty string, so callers can poll for it from the start.
std::string slurp(const std::string& aPath)
{
    std::ifstream in(aPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Tests the condition once more after the deadline, so that a change during the last sleep still
// counts and a time of 0 still gives one try.
bool waitFor(const std::function<bool()>& aDone, double aSeconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(aSeconds);
    while (std::chrono::steady_clock::now() < until) {
        if (aDone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return aDone();
}

}  // namespace

// Returns right after the fork, without knowing whether the program started. A failure in the
// child shows only as exit code 126 (network namespace) or 127 (directory or exec) in WaitExit.
AdapterProcess::AdapterProcess(const std::map<std::string, std::string>& aSettings,
                               const std::string& aNetns, bool aStdoutPipe)
{
    char dir[] = "/tmp/eipadapter_test.XXXXXX";
    if (!mkdtemp(dir))
        abort();
    dir_ = dir;
    int pipe_fds[2] = {-1, -1};
    if (aStdoutPipe) {
        // Close-on-exec keeps the original descriptors out of the adapter; the copy that dup2
        // makes as descriptor 1 does not inherit the flag and stays open.
        if (pipe2(pipe_fds, O_CLOEXEC) != 0)
            abort();
        fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
        stdout_pipe_ = pipe_fds[0];
    }
    pid_ = fork();
    if (pid_ == 0) {
        // A test process that dies (an abort) takes its adapter with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // From here on relative names, such as stdout.txt below, lie in dir_. _exit leaves without
        // running the exit handlers or flushing the stdio buffers copied from the test process.
        if (chdir(dir_.c_str()) != 0)
            _exit(127);
        if (!aNetns.empty()) {
            int ns = open(("/var/run/netns/" + aNetns).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                _exit(126);
            close(ns);
        }
        int out = aStdoutPipe ? pipe_fds[1] : open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // No settings file of the machine leaks into the test: an empty one.
        setenv("KESTREL_SETTINGS_FILE", "/dev/null", 1);
        // Set before aSettings, which overwrite, so a test can still give its own value for this
        // one.
        setenv("KESTREL_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        for (const auto& kv : aSettings)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        execl(EIPADAPTER_PATH, "eipadapter", (char*)nullptr);
        _exit(127);
    }
    // The parent must drop its write end, or a reader of the pipe would never see end of file
    // after the adapter has gone.
    if (aStdoutPipe)
        close(pipe_fds[1]);
}

AdapterProcess::~AdapterProcess()
{
    // The child is killed and reaped before its directory is removed, so that it cannot write
    // there meanwhile and leaves no zombie.
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_pipe_ >= 0)
        close(stdout_pipe_);
    // With an error_code remove_all reports file system errors there instead of throwing out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Searches the whole file on each poll, so text printed before the call counts too. With
// aStdoutPipe the output does not go to this file.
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

// kill only sends the signal and the stop follows later, hence the wait for the state.
bool AdapterProcess::Hold(double aSeconds)
{
    if (pid_ <= 0 || status_ != -1)
        return false;
    kill(pid_, SIGSTOP);
    // The third field of /proc/<pid>/stat is the state, 'T' once stopped.
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    return waitFor(
        [&] {
            std::string text = slurp(stat);
            // The second field is the program name in parentheses and may itself hold blanks or a
            // parenthesis, so the search is for the last one. In "12 (eipadapter) T" it is at 14
            // and the state at 16.
            size_t end = text.rfind(')');
            return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
        },
        aSeconds);
}

void AdapterProcess::Continue()
{
    Signal(SIGCONT);
}

int AdapterProcess::WaitExit(double aSeconds)
{
    if (status_ != -1)
        return WEXITSTATUS(status_);
    int status = 0;
    // With WNOHANG waitpid gives 0 while the child runs, and its pid once, when it reaps it.
    bool done = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, aSeconds);
    if (!done) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status_ = status;
        return -1;
    }
    status_ = status;
    // A death by signal is told as a shell does: SIGTERM, 15, gives 143.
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
    // Moves on by one character, so overlapping matches count: "aa" occurs three times in "aaaa".
    for (size_t at = log.find(aText); at != std::string::npos; at = log.find(aText, at + 1))
        ++n;
    return n;
}

// A failed connect is not thrown but shows as Connected() being false.
EncapClient::EncapClient(const std::string& aAddress, unsigned aPort)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(aPort));
    inet_pton(AF_INET, aAddress.c_str(), &sa.sin_addr);
    // After three seconds of silence recv fails, so a mute adapter cannot hang the test.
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
    // A 24-byte header and 4 bytes of data, low byte first: command 0x0065, length 4, the rest of
    // the header zero.
    uint8_t msg[28] = {0x65, 0x00, 0x04, 0x00};
    msg[24] = 1;  // protocol version 1, option flags 0
    // MSG_NOSIGNAL makes a send on a closed connection fail instead of ending the test program
    // with SIGPIPE.
    if (send(fd_, msg, sizeof msg, MSG_NOSIGNAL) != ssize_t(sizeof msg))
        return 0;
    uint8_t reply[28];
    if (!receive(reply, sizeof reply))
        return 0;
    // The status is at offset 8 and the session handle at 4. The top byte is widened to unsigned
    // before the shift, which could otherwise reach the sign bit of an int.
    uint32_t status = reply[8] | (reply[9] << 8) | (reply[10] << 16) | (uint32_t(reply[11]) << 24);
    if (status != 0)
        return 0;
    session_ = reply[4] | (reply[5] << 8) | (reply[6] << 16) | (uint32_t(reply[7]) << 24);
    return session_;
}

// TCP may deliver a reply in pieces, so this reads on until aCount bytes are there. A close, an
// error and the receive time-out all give false.
bool EncapClient::receive(uint8_t* aBuf, size_t aCount)
{
    size_t got = 0;
    while (got < aCount) {
        ssize_t n = recv(fd_, aBuf + got, aCount - got, 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

namespace {

void put16(std::vector<uint8_t>& b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

}  // namespace

// Wraps aMr in its two outer layers, sends it and unwraps the one reply. *aData is changed only on
// success.
bool EncapClient::request(const std::vector<uint8_t>& aMr, std::vector<uint8_t>* aData)
{
    if (fd_ < 0 || session_ == 0)
        return false;
    // SendRRData: interface handle, timeout, null address item, unconnected data item.
    std::vector<uint8_t> body = {0, 0, 0, 0};
    put16(body, 5);
    put16(body, 2);
    put16(body, 0x00);
    put16(body, 0);
    put16(body, 0xB2);
    put16(body, unsigned(aMr.size()));
    body.insert(body.end(), aMr.begin(), aMr.end());
    std::vector<uint8_t> msg;
    put16(msg, 0x6F);
    put16(msg, unsigned(body.size()));
    put32(msg, session_);
    // Status (4 bytes), sender context (8) and options (4), all zero.
    msg.insert(msg.end(), 16, 0);
    msg.insert(msg.end(), body.begin(), body.end());
    if (send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL) != ssize_t(msg.size()))
        return false;

    uint8_t header[24];
    if (!receive(header, sizeof header))
        return false;
    std::vector<uint8_t> data(size_t(header[2] | (header[3] << 8)));
    // The body is read before the status is judged, so that a refused request leaves the stream at
    // the start of the next reply.
    if (!receive(data.data(), data.size()) || (header[8] | header[9] | header[10] | header[11]) != 0)
        return false;
    // interface handle, timeout, item count, null item, data item header, then the reply.
    if (data.size() < 20)
        return false;
    // Handle 4, timeout 2, item count 2 and null item 4 make 12; the data item's type is at 12,
    // its length at 14 and the reply at 16.
    size_t reply_len = size_t(data[14] | (data[15] << 8));
    const uint8_t* reply = data.data() + 16;
    if (reply_len < 4 || 16 + reply_len > data.size() || reply[2] != 0)
        return false;
    // The reply starts with service, reserved byte, general status and the count of additional
    // status words. One such word puts the data at 4 + 2 = 6.
    size_t skip = 4 + size_t(reply[3]) * 2;
    if (skip > reply_len)
        return false;
    aData->assign(reply + skip, reply + reply_len);
    return true;
}

// The path has three segments of 4 bytes (type, pad byte, 16-bit value), 12 bytes in all, which
// the request states as 6 words.
bool EncapClient::GetAttributeSingle(unsigned aClass, unsigned aInstance, unsigned aAttribute,
                                     std::vector<uint8_t>* aData)
{
    // Message-router request with 16-bit logical segments.
    std::vector<uint8_t> mr = {0x0E, 6, 0x21, 0x00};
    put16(mr, aClass);
    mr.insert(mr.end(), {0x25, 0x00});
    put16(mr, aInstance);
    mr.insert(mr.end(), {0x31, 0x00});
    put16(mr, aAttribute);
    return request(mr, aData);
}

bool EncapClient::OpenInputOnly(uint32_t aRpiUs)
{
    // Forward Open to the Connection Manager (class 6, instance 1).
    std::vector<uint8_t> mr = {0x54, 2, 0x20, 0x06, 0x24, 0x01};
    mr.insert(mr.end(), {0x0A, 0x0E});  // priority/tick, time-out ticks
    put32(mr, 0);                        // O->T connection id (the target's choice)
    put32(mr, 0x7E570001);               // T->O connection id
    put16(mr, 1);                        // connection serial number
    put16(mr, 0x1234);                   // originator vendor
    put32(mr, 0x55667788);               // originator serial number
    mr.push_back(0);                     // time-out multiplier x4
    mr.insert(mr.end(), 3, 0);
    // Point to point, fixed size: O->T the heartbeat (4-byte run/idle header,
    // sequence count, 4 bytes of assembly 150), T->O assembly 100 and its count.
    put32(mr, aRpiUs);
    // Heartbeat size: 4 + 2 + 4 = 10. It goes in the low 9 bits below the type and priority bits,
    // which gives 0x480A.
    put16(mr, 0x4000 | 0x0800 | 10);
    put32(mr, aRpiUs);
    // Two of the 482 bytes are the sequence count, which leaves 480 for the assembly.
    put16(mr, 0x4000 | 0x0800 | 482);
    mr.push_back(0x01);                  // class 1, cyclic
    // Configuration instance 151 with its 4 bytes, then the consumed and produced points.
    const uint8_t path[] = {0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x02, 0, 0, 0, 0};
    // The path is counted in 16-bit words: 14 bytes give 7. In it 0x97 is 151, 0x96 is 150 and
    // 0x64 is 100, and 0x80 0x02 announces two words of configuration data.
    mr.push_back(sizeof path / 2);
    mr.insert(mr.end(), path, path + sizeof path);
    std::vector<uint8_t> reply;
    return request(mr, &reply);
}

// Can be called again without harm, as the destructor does after an explicit Close. Clearing
// session_ makes request refuse from then on.
void EncapClient::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    session_ = 0;
}
