/*
 * Makes spdlog's default logger write to a rotating file, or to standard error when the directory
 * or file cannot be used. One helper builds the logger for either sink, so format and level stay
 * the same whichever is chosen.
 */
#include "applog.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>

namespace applog {

namespace {

void useLogger(std::shared_ptr<spdlog::sinks::sink> aSink)
{
    auto logger = std::make_shared<spdlog::logger>("app", std::move(aSink));
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %-7l [%t] %v");
    logger->set_level(spdlog::level::debug);
    // Same level as the logger's own threshold, so each record it accepts is flushed at once and
    // is not lost in a buffer if the process dies.
    logger->flush_on(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

/// Keeps the records where an operator sees them when the file cannot be used.
void useStderr()
{
    useLogger(std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

}  // namespace

bool Init(const std::string& aPath, std::string* aError)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::path(aPath).parent_path();
    // A bare file name such as "cip_log.txt" has no parent path, so there is no directory to
    // create.
    if (!dir.empty() && !fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) {
            if (aError)
                *aError = "cannot create log directory '" + dir.string() + "': " + ec.message();
            useStderr();
            return false;
        }
    }
    try {
        // The sink keeps the current file plus max_files rotated ones.
        useLogger(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(aPath, kMaxFileSize,
                                                                          kMaxFiles - 1));
    }
    catch (const spdlog::spdlog_ex& e) {
        if (aError)
            *aError = "cannot open log file '" + aPath + "': " + e.what();
        useStderr();
        return false;
    }
    return true;
}

void Flush()
{
    spdlog::default_logger()->flush();
}

}  // namespace applog
