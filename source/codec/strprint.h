#ifndef TESSEL_CODEC_STRPRINT_H_
#define TESSEL_CODEC_STRPRINT_H_

#include <string>

/// Formats like printf and appends the text to *aResult. Returns the number of
/// characters appended; a result of 512 characters or more appends nothing.
int StrPrintf(std::string* aResult, const char* aFormat, ...)
    __attribute__((format(printf, 2, 3)));

/// Formats like printf into a new string (empty when 512 characters or more).
std::string StrPrintf(const char* aFormat, ...) __attribute__((format(printf, 1, 2)));

#endif  // TESSEL_CODEC_STRPRINT_H_
