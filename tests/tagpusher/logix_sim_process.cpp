/*
 * Runs the simulator as a child process and talks to it through signals and a file that takes its
 * output. The constructor waits for the text that says it is listening; Counts sends SIGUSR1 and
 * parses the counter line, while Stop sends SIGTERM and parses the tag lines. Without a running
 * child both return an empty map.
 */
#include "logix_sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string fileText(const std::string& aPath)
{
    std::ifstream in(aPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The last line of aText that starts with aPrefix.
std::string lastLine(const std::string& aText, const std::string& aPrefix)
{
    std::string found;
    std::istringstream in(aText);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(aPrefix, 0) == 0)
            found = line;
    return found;
}

}  // namespace

std::string LogixSimProcess::Program()
{
#ifdef LOGIXSIM_PROGRAM
    return LOGIXSIM_PROGRAM;
#else
    return "";
#endif
}

LogixSimProcess::LogixSimProcess(const std::string& aAddress, const std::vector<std::string>& aTags,
                                 const std::vector<std::string>& aOptions)
{
    std::string program = Program();
    // No program was configured in the build: the object stays without a child, and its other
    // methods then do nothing or return empty results.
    if (program.empty())
        return;
    char dir[] = "/tmp/logixsim.XXXXXX";
    if (!mkdtemp(dir))
        return;
    m_dir = dir;
    std::vector<std::string> args = {program, "--address", aAddress, "--port", "44818"};
    args.insert(args.end(), aOptions.begin(), aOptions.end());
    args.insert(args.end(), aTags.begin(), aTags.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::string out = m_dir + "/stdout.txt";
    m_pid = fork();
    if (m_pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0)
            _exit(127);
        // Both streams share one open file and thus one write position, so errors and normal
        // output do not overwrite each other.
        dup2(o, 1);
        dup2(o, 2);
        // Ignored signals stay ignored across execv. The reset lets SIGTERM from Stop take effect
        // even if the test program ignores it.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // If 20 seconds pass without the text, m_started is not set, but the child is kept until Stop
    // or Kill ends it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (Output().find("listening on") != std::string::npos) {
            m_started = true;
            return;
        }
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

LogixSimProcess::~LogixSimProcess()
{
    Kill();
    std::error_code ec;
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir, ec);
}

std::map<std::string, int> LogixSimProcess::Counts()
{
    std::map<std::string, int> counts;
    if (m_pid <= 0)
        return counts;
    std::string text = Output();
    // A counter line from an earlier call would satisfy the prefix search at once, so the number
    // of lines must have grown too.
    size_t before = std::count(text.begin(), text.end(), '\n');
    kill(m_pid, SIGUSR1);
    for (int i = 0; i < 500; ++i) {
        text = Output();
        if (size_t(std::count(text.begin(), text.end(), '\n')) > before &&
            !lastLine(text, "logixsim: tcp_connections=").empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Drops the 10 characters of "logixsim: " and leaves pairs separated by blanks:
    // tcp_connections=3 is stored as 3 under tcp_connections.
    std::istringstream in(lastLine(text, "logixsim: tcp_connections=").substr(10));
    for (std::string kv; in >> kv;) {
        size_t eq = kv.find('=');
        if (eq != std::string::npos)
            counts[kv.substr(0, eq)] = atoi(kv.c_str() + eq + 1);
    }
    return counts;
}

std::map<std::string, std::string> LogixSimProcess::Stop()
{
    std::map<std::string, std::string> values;
    if (m_pid <= 0)
        return values;
    kill(m_pid, SIGTERM);
    // The output is read only after the child has ended, when its last lines are in the file.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    std::istringstream in(Output());
    const std::string prefix = "logixsim: tag ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        size_t eq = line.find(" = ");
        // For "logixsim: tag A = 5" the prefix has 14 characters and eq is 15, so the name is the
        // 1 character A and the value starts at 18.
        if (eq != std::string::npos)
            values[line.substr(prefix.size(), eq - prefix.size())] = line.substr(eq + 3);
    }
    return values;
}

void LogixSimProcess::Kill()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

std::string LogixSimProcess::Output() const
{
    return m_dir.empty() ? std::string() : fileText(m_dir + "/stdout.txt");
}
