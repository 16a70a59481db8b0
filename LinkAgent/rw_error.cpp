#include "rw_error.h"

#include <cstdarg>
#include <cstdio>

namespace linkagent {

void RWThrowBoundsErr(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    throw RWBoundsErr(text);
}

}  // namespace linkagent
