/*
 * Both overloads pass their arguments to one helper that formats into a fixed stack buffer first,
 * so a failure leaves the target string unchanged.
 */
#include "strprint.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

const int kFormatBufferSize = 512;

int appendFormatted(std::string* aResult, const char* aFormat, va_list aArgs)
{
    char buf[kFormatBufferSize];
    int len = vsnprintf(buf, sizeof buf, aFormat, aArgs);
    // vsnprintf() returns the length of the full text: 511 characters fit beside the terminator,
    // while 512 would be cut and are dropped whole.
    if (len < 0 || len >= kFormatBufferSize)
        return 0;
    aResult->append(buf, len);
    return len;
}

}  // namespace

int StrPrintf(std::string* aResult, const char* aFormat, ...)
{
    va_list args;
    va_start(args, aFormat);
    int len = appendFormatted(aResult, aFormat, args);
    va_end(args);
    return len;
}

std::string StrPrintf(const char* aFormat, ...)
{
    std::string result;
    va_list args;
    va_start(args, aFormat);
    appendFormatted(&result, aFormat, args);
    va_end(args);
    return result;
}
