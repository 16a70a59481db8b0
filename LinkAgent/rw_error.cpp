#include "rw_error.h"

#include <cstdarg>
#include <cstdio>

namespace linkagent {
namespace {

std::string FormatMessage(const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    return text;
}

}  // namespace

std::string RWFormatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatMessage(format, args);
    va_end(args);
    return text;
}

void RWThrowBoundsErr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatMessage(format, args);
    va_end(args);
    throw RWBoundsErr(std::move(text));
}

void RWBoundsCheck(uint32_t index, uint32_t count) {
    if (index == RW_NPOS) RWThrowBoundsErr("%s", RWMSG_NPOSINDEX);
    if (index >= count) RWThrowBoundsErr(RWMSG_INDEXERR, index, count);
}

}  // namespace linkagent
