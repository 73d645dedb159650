#ifndef SHARED_APPLOG_H_
#define SHARED_APPLOG_H_

/// The application log of both programs: one rotating plain-text file
/// (1 000 000 bytes per file, 5 files: name.txt, name.1.txt ... name.4.txt),
/// records with date and time, severity, thread and message, severity debug
/// and above. Records are written with spdlog's default logger
/// (spdlog::info, spdlog::warn, spdlog::error).

#include <string>

namespace applog {

const size_t kMaxFileSize = 1000000;
const size_t kMaxFiles = 5;

/// Opens the log file, creating its directory if needed, and makes it the
/// default logger. False with the reason in *aError if the file cannot be
/// opened; records then go to standard error, in the same format.
bool Init(const std::string& aPath, std::string* aError);

/// Writes buffered records to the file.
void Flush();

}  // namespace applog

#endif  // SHARED_APPLOG_H_
