// The server's exception library: the last exception recorded on each thread, handed out until cleared.
// RecordThreadException copies everything it is given; for a C++ exception it also copies the value that
// parameter 1 points at and points the parameter at that copy.
#include <memory>
#include <vector>

#include "KdException.h"

#define KDEXCEPTION_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Recorded {
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    std::vector<STACKFRAME> frames;
    DWORD thrownValue = 0;
    KdThreadExceptionInfo info{};
};

thread_local std::unique_ptr<Recorded> recorded;

}  // namespace

KDEXCEPTION_EXPORT void RecordThreadException(const EXCEPTION_RECORD* record, const CONTEXT* context,
                                              const STACKFRAME* frames, DWORD frameCount, BYTE dumpWritten) {
    auto copy = std::make_unique<Recorded>();
    if (record) copy->record = *record;
    copy->record.ExceptionRecord = nullptr;
    if (copy->record.ExceptionCode == kCppExceptionCode && copy->record.NumberParameters > 1 &&
        copy->record.ExceptionInformation[1]) {
        copy->thrownValue = *reinterpret_cast<const DWORD*>(copy->record.ExceptionInformation[1]);
        copy->record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(&copy->thrownValue);
    }
    if (context) copy->context = *context;
    if (frames) copy->frames.assign(frames, frames + frameCount);
    copy->info = {&copy->record, &copy->context, copy->frames.data(), static_cast<DWORD>(copy->frames.size()),
                  dumpWritten};
    recorded = std::move(copy);
}

KDEXCEPTION_EXPORT KdThreadExceptionInfo* GetLastThreadExceptionInfo() { return recorded ? &recorded->info : nullptr; }

KDEXCEPTION_EXPORT void ClearThreadExceptionInfo() { recorded.reset(); }
