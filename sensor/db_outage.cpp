/*
 * Turns the outcome of each database cycle into at most one message, written when the database
 * becomes unusable or usable again. BeginCycle clears the first error kept by sensor_db, Report
 * records a failing call's text there, and EndCycle reads it back, so a cycle's calls must lie
 * between the two. The password is held only to mask it in the message.
 */
#include "db_outage.h"

#include <stdio.h>

#include <spdlog/spdlog.h>

#include "sensor_db.h"

namespace sensordb {

std::string Whereabouts(const DatabaseSettings& aSettings)
{
    if (aSettings.server.empty())
        return "server none (local file), database " + aSettings.file;
    std::string host = aSettings.server, port = "3050";
    size_t slash = host.find('/');
    // "host/3051" gives the host "host" and the port "3051".
    if (slash != std::string::npos) {
        port = host.substr(slash + 1);
        host.erase(slash);
    }
    return "server " + host + ", port " + port + ", database " + aSettings.file;
}

OutageWatch::OutageWatch(const DatabaseSettings& aSettings)
    : m_where(Whereabouts(aSettings)), m_password(aSettings.password)
{
}

void OutageWatch::BeginCycle()
{
    ForgetFirstError();
}

void OutageWatch::EndCycle(bool aOk, const std::string& aCause)
{
    // No change of state, nothing to tell: a second failing cycle in a row returns here.
    if (aOk == !m_down)
        return;
    m_down = !aOk;
    if (m_down) {
        std::string cause = !aCause.empty() ? aCause : FirstError();
        if (cause.empty())
            cause = "a database call failed";
        // One line: the library's texts run over several.
        std::string line;
        for (char c : cause) {
            // A run of line breaks becomes one space, and breaks at the start vanish.
            if (c == '\n' || c == '\r') {
                if (!line.empty() && line.back() != ' ')
                    line += ' ';
            }
            else {
                line += c;
            }
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        cause = line;
        std::string text = WithoutSecret("Sensor database unavailable (" + m_where + "): " + cause, m_password);
        printf("%s\n", text.c_str());
        fflush(stdout);
        spdlog::error("{}", text);
    }
    else {
        std::string text = WithoutSecret("Sensor database available again (" + m_where + ")", m_password);
        printf("%s\n", text.c_str());
        fflush(stdout);
        spdlog::info("{}", text);
    }
}

}  // namespace sensordb
