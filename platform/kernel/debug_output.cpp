// DbgPrint, the debug sink and stops of the host (bug checks, failed assertions).
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "executive.h"
#include "win/text.h"

namespace {
std::mutex sinkLock;
std::function<void(const std::string&)> debugSink;
}  // namespace

namespace win::kernel {

void setDebugSink(std::function<void(const std::string& text)> sink) {
    std::lock_guard lock(sinkLock);
    debugSink = std::move(sink);
}

void debugOutput(const std::string& text) {
    std::lock_guard lock(sinkLock);
    if (debugSink) debugSink(text);
    else std::fputs(text.c_str(), stderr);
}

void bugCheck(const std::string& reason) {
    std::string text = "*** STOP: " + reason + "\n";
    std::fputs(text.c_str(), stderr);
    std::abort();
}

void assertionFailed(const char* expression, const char* file, int line) {
    bugCheck(std::string("assertion failed: ") + expression + " at " + file + ":" + std::to_string(line));
}

}  // namespace win::kernel

ULONG DbgPrint(PCSTR format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = win::formatV(format, arguments);
    va_end(arguments);
    win::kernel::debugOutput(text);
    return STATUS_SUCCESS;
}

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
    win::kernel::bugCheck(win::format("KeBugCheckEx 0x%08X (%p, %p, %p, %p)", code, reinterpret_cast<void*>(p1),
                                      reinterpret_cast<void*>(p2), reinterpret_cast<void*>(p3),
                                      reinterpret_cast<void*>(p4)));
}
