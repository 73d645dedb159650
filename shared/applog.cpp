#include "applog.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>

namespace applog {

bool Init(const std::string& aPath, std::string* aError)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::path(aPath).parent_path();
    if (!dir.empty() && !fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) {
            if (aError)
                *aError = "cannot create log directory '" + dir.string() + "': " + ec.message();
            return false;
        }
    }
    try {
        // The sink keeps the current file plus max_files rotated ones.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(aPath, kMaxFileSize,
                                                                            kMaxFiles - 1);
        auto logger = std::make_shared<spdlog::logger>("app", sink);
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %-7l [%t] %v");
        logger->set_level(spdlog::level::debug);
        logger->flush_on(spdlog::level::debug);
        spdlog::set_default_logger(logger);
    }
    catch (const spdlog::spdlog_ex& e) {
        if (aError)
            *aError = "cannot open log file '" + aPath + "': " + e.what();
        return false;
    }
    return true;
}

void Flush()
{
    spdlog::default_logger()->flush();
}

}  // namespace applog
