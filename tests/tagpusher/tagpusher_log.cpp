#include "tagpusher_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "applog.h"
#include "libplctag.h"
#include "own_loopback.h"

namespace {

// Every test of the suite runs in a network namespace of its process's own
// when run as root: the PLC addresses' fixed port never meets another run.
const ::testing::Environment* const s_own = ::testing::AddGlobalTestEnvironment(new OwnLoopback);

std::string readAll(const std::string& aPath)
{
    std::ifstream in(aPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

const std::string& LogCapture::Path()
{
    static const std::string path = ::testing::TempDir() + "tagpusher_test_log_" +
                                    std::to_string(getpid()) + "/ethernet_ip_log.txt";
    return path;
}

void LogCapture::Start()
{
    // Another fixture of the process may have moved the log elsewhere.
    std::string error;
    EXPECT_TRUE(applog::Init(Path(), &error)) << error;
    applog::Flush();
    m_taken = readAll(Path()).size();
}

std::string LogCapture::Take()
{
    applog::Flush();
    std::string all = readAll(Path());
    std::string part = m_taken < all.size() ? all.substr(m_taken) : std::string();
    m_taken = all.size();
    return part;
}

size_t CountOf(const std::string& aText, const std::string& aPart)
{
    size_t n = 0;
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
        ++n;
    return n;
}

bool TagClientWorks()
{
    int32_t tag = plc_tag_create(
        "protocol=ab-eip&gateway=127.0.0.1&path=1,0&plc=ControlLogix&elem_size=1&name=probe", 100);
    if (tag >= 0)
        plc_tag_destroy(tag);
    return tag != PLCTAG_ERR_NOT_IMPLEMENTED;
}
