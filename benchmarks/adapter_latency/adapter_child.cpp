/*
 * Runs the adapter in a fresh temporary directory and watches it from outside, through its output
 * files and /proc. The constructor forks and sends the child's streams to files there, WaitRunning
 * polls the output text, and Stop or the destructor ends and reaps the child. They share the pid,
 * which becomes -1 once the child is reaped, so that a later call signals nothing.
 */
#include "adapter_child.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace

AdapterChild::AdapterChild(const std::string& aProgram,
                           const std::map<std::string, std::string>& aSettings)
{
    char dir[] = "/tmp/adapter_latency.XXXXXX";
    if (!mkdtemp(dir))
        abort();
    dir_ = dir;
    // An empty settings file: nothing of the machine's own settings applies.
    std::ofstream(dir_ + "/gateway.conf").flush();
    pid_ = fork();
    if (pid_ == 0) {
        // The child leaves only through exec or _exit, which skips the exit handlers and unflushed
        // output copied from the parent.
        if (chdir(dir_.c_str()) != 0)
            _exit(127);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("KESTREL_SETTINGS_FILE", (dir_ + "/gateway.conf").c_str(), 1);
        setenv("KESTREL_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        // Applied last, so an entry for either variable above replaces it.
        for (const auto& kv : aSettings)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        execl(aProgram.c_str(), "eipadapter", (char*)nullptr);
        _exit(127);
    }
}

AdapterChild::~AdapterChild()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool AdapterChild::WaitRunning()
{
    for (int i = 0; i < 500; ++i) {
        if (Output().find("running...") != std::string::npos)
            return true;
        int status;
        // An early exit ends the wait at once instead of using up all 500 polls.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Polls 500 times 10 ms apart, about 5 s. After a timeout pid_ stays set, so the destructor still
// kills the child; death by a signal also gives -1.
int AdapterChild::Stop()
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGINT);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Sums over the threads alive now: one that has ended drops out with its counts, so the difference
// of two calls holds only while the same threads live. A thread that ends during the walk reads as
// empty text and adds nothing.
ProcessUsage AdapterChild::Usage() const
{
    ProcessUsage usage;
    std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d)
        return usage;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string task = tasks + "/" + e->d_name;
        std::istringstream sched(slurp(task + "/schedstat"));
        uint64_t on_cpu = 0;
        sched >> on_cpu;
        usage.cpu_ns += on_cpu;
        std::istringstream status(slurp(task + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                usage.switches += strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    closedir(d);
    return usage;
}

long AdapterChild::StdoutBytes() const
{
    struct stat st;
    return stat((dir_ + "/stdout.txt").c_str(), &st) == 0 ? long(st.st_size) : 0;
}

std::string AdapterChild::Output() const
{
    return slurp(dir_ + "/stdout.txt");
}

bool EnterOwnNetworkNamespace(std::string* aWhy)
{
    if (geteuid() != 0) {
        *aWhy = "needs root";
        return false;
    }
    // Moves only the calling thread; threads and children it starts later inherit the namespace,
    // so this comes before them.
    if (unshare(CLONE_NEWNET) != 0) {
        *aWhy = std::string("unshare: ") + strerror(errno);
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr = {};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // A new namespace starts with loopback down. The flags are read first so that setting IFF_UP
    // keeps the others.
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    if (!up)
        *aWhy = std::string("loopback: ") + strerror(errno);
    return up;
}
