/*
 * Runs the tagpusher program as a child of the test, in a temporary directory that also receives
 * its output and log. The constructor prepares the environment, then forks and executes the
 * program; the test can then poll the log, send signals and collect the exit status. m_pid ties
 * these together: it is positive while there is a child to reap and -1 once WaitExit has reaped
 * it, so later signals cannot hit a reused pid. The files stay readable after the exit, until the
 * destructor removes the directory.
 */
#include "tagpusher_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tagpusher_log.h"

extern char** environ;

namespace {

// A file that does not exist yet reads as an empty string, so the log can be polled before the
// program has created it.
std::string fileText(const std::string& aPath)
{
    std::ifstream in(aPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TagpusherProcess::TagpusherProcess(const std::map<std::string, std::string>& aSettings)
{
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/tagpusher_test.XXXXXX";
    if (!mkdtemp(dir))
        abort();
    m_dir = dir;
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        std::string name = kv.substr(0, eq);
        // Only the settings given here reach the program.
        if (name.rfind("KESTREL_", 0) == 0 || name.rfind("TAGPUSHER_", 0) == 0)
            continue;
        env[name] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    }
    // No settings file of the machine leaks in: an empty one of the test's own.
    std::ofstream(m_dir + "/gateway.conf").flush();
    env["KESTREL_SETTINGS_FILE"] = m_dir + "/gateway.conf";
    env["TAGPUSHER_LOG_FILE"] = m_dir + "/log/ethernet_ip_log.txt";
    env["KESTREL_RUNTIME_DIR"] = m_dir + "/run";
    // Applied last, so a test's settings override the defaults above.
    for (const auto& kv : aSettings)
        env[kv.first] = kv.second;
    std::vector<std::string> texts;
    for (const auto& kv : env)
        texts.push_back(kv.first + "=" + kv.second);
    // Points into the strings of texts, which must not change from here on. Everything is built
    // before the fork, so the child has little left to do before execve.
    std::vector<char*> envp;
    for (std::string& t : texts)
        envp.push_back(&t[0]);
    envp.push_back(nullptr);
    std::string out = m_dir + "/stdout.txt", err = m_dir + "/stderr.txt";

    m_pid = fork();
    if (m_pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0 || chdir(m_dir.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        // The test's own signal dispositions do not carry over.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        char* argv[] = {const_cast<char*>(TAGPUSHER_PROGRAM), nullptr};
        execve(TAGPUSHER_PROGRAM, argv, envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
}

TagpusherProcess::~TagpusherProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

bool TagpusherProcess::WaitForLog(const std::string& aText, int aCount, double aSeconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(aSeconds);
    // Checks the log before looking at the clock, so even a wait of 0 seconds gets one look.
    do {
        if (CountOf(Log(), aText) >= size_t(aCount))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void TagpusherProcess::Signal(int aSignal)
{
    if (m_pid > 0)
        kill(m_pid, aSignal);
}

int TagpusherProcess::WaitExit(double aSeconds)
{
    if (m_pid <= 0)
        return -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(aSeconds);
    int status = 0;
    while (true) {
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (std::chrono::steady_clock::now() >= until) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

std::string TagpusherProcess::Stdout() const
{
    return fileText(m_dir + "/stdout.txt");
}

std::string TagpusherProcess::Stderr() const
{
    return fileText(m_dir + "/stderr.txt");
}

std::string TagpusherProcess::Log() const
{
    return fileText(m_dir + "/log/ethernet_ip_log.txt");
}
