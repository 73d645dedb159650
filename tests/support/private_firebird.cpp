/*
 * Runs a database server as a child process through shell scripts and tracks it by its process id.
 * Start chooses a port and calls startOnce, which prepares the directory, launches the script and
 * waits until that very process listens; CreateDatabase then runs another script against the
 * server. m_pid above 0 means a child that has not been reaped, and it returns to -1 once waitpid
 * has collected it. m_port outlives a stop, so that a restart can use the same port.
 */
#include "private_firebird.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>
#include <vector>

extern char** environ;

// The Firebird client library keeps a few allocations for the life of the
// process (its iconv handles and the big-number contexts of the SRP login);
// every test program that talks to the private server links this file.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfbclient.so\n"
           "leak:libtommath.so\n"
           "leak:__gconv_lookup_cache\n";
}

namespace {

/// A port of 127.0.0.1 that nobody listens on right now.
int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname then tells which one it took. The
    // function returns 0 when any of these calls fails.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

/// True when process aPid itself listens on 127.0.0.1:aPort (and not some
/// other program that holds the port).
bool listensOn(pid_t aPid, int aPort)
{
    // First collect the inodes of the sockets the process has open, then look for one of them
    // among the listeners in the kernel's TCP table. If the directory cannot be read, the set
    // stays empty and the answer is false.
    std::set<std::string> inodes;
    std::error_code ec;
    std::string fdDir = "/proc/" + std::to_string(aPid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fdDir, ec)) {
        std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        // Cuts off the 8 characters in front and the closing bracket: socket:[12345] has 14
        // characters, so 14 - 9 = 5 are kept, which gives 12345.
        if (!ec && target.compare(0, 8, "socket:[") == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    char local[32];
    snprintf(local, sizeof(local), "0100007F:%04X", aPort);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // header
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, localAddr, remoteAddr, state, queues, timer, retransmits, uid, timeout,
            inode;
        fields >> slot >> localAddr >> remoteAddr >> state >> queues >> timer >> retransmits >>
            uid >> timeout >> inode;
        // State 0A is LISTEN. The inode ties the entry to aPid; address and port alone would also
        // match a stranger's server.
        if (localAddr == local && state == "0A" && inodes.count(inode))
            return true;
    }
    return false;
}

std::string readFile(const std::string& aPath)
{
    std::ifstream in(aPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The current environment with aExtra ("NAME=value") set on top.
std::vector<std::string> environmentWith(const std::vector<std::string>& aExtra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The name is compared together with its equals sign, so that A=1 is not taken as replaced
        // by AB=2. Replaced entries are left out, since with two entries of one name it would be
        // unclear which one the child reads.
        for (const std::string& x : aExtra)
            if (x.compare(0, name.size() + 1, name + "=") == 0)
                replaced = true;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), aExtra.begin(), aExtra.end());
    return env;
}

// The pointers lead into aStrings, which must outlive them and stay unchanged while they are in
// use. The null at the end is the terminator execve needs.
std::vector<char*> pointers(std::vector<std::string>& aStrings)
{
    std::vector<char*> p;
    for (std::string& s : aStrings)
        p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

/// Starts aArgs[0] with aEnv, standard input from /dev/null, output to
/// aOutput. With aDieWithParent the child is killed when this thread ends
/// (hard: a server told to shut down just as its client dies may wait for
/// that client forever).
pid_t spawn(std::vector<std::string> aArgs, std::vector<std::string> aEnv,
            const std::string& aOutput, bool aDieWithParent)
{
    // Both arrays are built before fork: if the test has other threads, the child must not
    // allocate memory before execve, as a lock may have been held at the fork.
    std::vector<char*> argv = pointers(aArgs);
    std::vector<char*> envp = pointers(aEnv);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (aDieWithParent) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that case.
        if (getppid() != parent)
            _exit(127);
    }
    int in = open("/dev/null", O_RDONLY);
    // Appending lets server.out collect the output of successive starts. runTool removes its file
    // beforehand, so there the text belongs to one run.
    int out = open(aOutput.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0)
        _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached when execve fails. _exit leaves out the exit handlers and buffered output that the
    // child inherited from the test program.
    _exit(127);
}

/// Runs a tool to its end; true when it exits with 0.
bool runTool(std::vector<std::string> aArgs, const std::vector<std::string>& aExtraEnv,
             const std::string& aOutput, std::string* aError)
{
    std::filesystem::remove(aOutput);
    pid_t pid = spawn(aArgs, environmentWith(aExtraEnv), aOutput, false);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        // aArgs[0] is the shell, so the script's path in aArgs[1] names the tool that failed.
        if (aError)
            *aError = aArgs[1] + " failed: " + readFile(aOutput);
        return false;
    }
    return true;
}

}  // namespace

PrivateFirebird::PrivateFirebird(std::string aPassword) : m_password(std::move(aPassword))
{
    char tmpl[] = "/tmp/kestrel_fb_XXXXXX";
    // On failure m_dir stays empty, which Start reports and the destructor takes as nothing to
    // remove.
    if (mkdtemp(tmpl))
        m_dir = tmpl;
}

PrivateFirebird::~PrivateFirebird()
{
    // The server works in this directory, so it has to end before the files are removed.
    Stop();
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

std::string PrivateFirebird::ToolsDir()
{
    const char* configured = getenv("KESTREL_TOOLS_DIR");
    if (configured && *configured)
        return configured;
    return std::string(KESTREL_SOURCE_DIR) + "/tools";
}

std::string PrivateFirebird::server() const
{
    return "127.0.0.1/" + std::to_string(m_port);
}

bool PrivateFirebird::Start(std::string* aError)
{
    if (m_dir.empty()) {
        if (aError)
            *aError = "cannot create a directory under /tmp";
        return false;
    }
    if (Running())
        return true;
    // Another process may take a free port before the server binds it: then
    // try another one (but keep the port of a server that ran before).
    bool keepPort = m_port != 0;
    // Up to five tries. A first start draws a port for each of them; a restart tries its old port
    // first and draws new ones from the second try on.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!keepPort || attempt > 0)
            m_port = freePort();
        if (startOnce(aError))
            return true;
    }
    return false;
}

bool PrivateFirebird::startOnce(std::string* aError)
{
    std::string script = ToolsDir() + "/firebird_private.sh";
    if (!runTool({"/bin/bash", script, "prepare", m_dir, std::to_string(m_port)},
                 {"KESTREL_DB_PASSWORD=" + m_password}, m_dir + "/prepare.out", aError))
        return false;
    // The wait below accepts only m_pid itself as the listener, so the script has to turn into the
    // server with exec rather than start it as a child of the shell.
    m_pid = spawn({"/bin/bash", script, "run", m_dir}, environmentWith({}),
                  m_dir + "/server.out", true);
    if (m_pid < 0) {
        if (aError)
            *aError = "cannot start the server";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // waitpid has reaped the child here, so m_pid is cleared at once; the system may give that
        // id to another process, which a later signal would hit.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            if (aError)
                *aError = "the server ended: " + readFile(m_dir + "/server.out");
            return false;
        }
        if (listensOn(m_pid, m_port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The server may be running without listening on this port. It is ended before the next try,
    // which prepares the same directory again.
    Stop();
    if (aError)
        *aError = "the server does not listen on port " + std::to_string(m_port) + " (taken?)";
    return false;
}

void PrivateFirebird::Stop()
{
    if (m_pid <= 0)
        return;
    // A process held by Pause does not act on SIGTERM until it continues, so without this a paused
    // server would use up the 5 seconds and be killed.
    Resume();
    kill(m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // 0 means the child is still running. After 5 seconds SIGKILL ends it, and the blocking
    // waitpid leaves no zombie.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
}

void PrivateFirebird::Kill()
{
    if (m_pid <= 0)
        return;
    // SIGKILL also ends a stopped process, so no Resume is needed here.
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

void PrivateFirebird::Pause()
{
    if (m_pid > 0)
        kill(m_pid, SIGSTOP);
}

void PrivateFirebird::Resume()
{
    if (m_pid > 0)
        kill(m_pid, SIGCONT);
}

std::string PrivateFirebird::CreateDatabase(const std::string& aFile, const std::string& aContent,
                                            std::string* aError)
{
    std::vector<std::string> args = {"/bin/bash", ToolsDir() + "/make_demo_db.sh"};
    // Any other content, "demo" included, adds no option and leaves the script at its default.
    if (aContent == "schema")
        args.push_back("--schema-only");
    else if (aContent == "empty")
        args.push_back("--empty");
    std::string path = m_dir + "/" + aFile;
    std::vector<std::string> env = {"KESTREL_DB_SERVER=" + server(), "KESTREL_DB_FILE=" + path,
                                    "KESTREL_DB_USER=SYSDBA",
                                    "KESTREL_DB_PASSWORD=" + m_password};
    if (!runTool(args, env, m_dir + "/make_db.out", aError))
        return "";
    return path;
}
