// StackWalk over libunwind: the first call of a walk unwinds the calling thread once and keeps its
// frames; each call hands out the next one.
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cstdint>
#include <vector>

#include "exports.h"

namespace {

struct Frame {
    DWORD64 pc;
    DWORD64 sp;
    DWORD64 fp;
};

thread_local std::vector<Frame> walkFrames;

// Frames from the one running the context's instruction outwards (or, when no frame's function holds
// that instruction, from the context's stack pointer outwards).
void unwindCallingThread(const CONTEXT& from) {
    walkFrames.clear();
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return;
    std::vector<Frame> all;
    size_t first = SIZE_MAX;
    do {
        unw_word_t ip = 0, sp = 0, fp = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &ip);
        unw_get_reg(&cursor, UNW_REG_SP, &sp);
        unw_get_reg(&cursor, UNW_X86_64_RBP, &fp);
        if (ip == 0) break;
        unw_proc_info_t procedure{};
        if (first == SIZE_MAX && unw_get_proc_info(&cursor, &procedure) == 0 && procedure.start_ip <= from.Rip &&
            from.Rip < procedure.end_ip)
            first = all.size();
        all.push_back({ip, sp, fp});
    } while (unw_step(&cursor) > 0 && all.size() < 4096);
    for (size_t i = 0; i < all.size(); ++i)
        if (first == SIZE_MAX ? all[i].sp >= from.Rsp : i >= first) walkFrames.push_back(all[i]);
}

void setAddress(ADDRESS& address, DWORD64 offset) {
    address.Offset = offset;
    address.Segment = 0;
    address.Mode = AddrModeFlat;
}

}  // namespace

IMAGEHLP_EXPORT BOOL StackWalk(DWORD machine, HANDLE, HANDLE, LPSTACKFRAME frame, PVOID context,
                               PREAD_PROCESS_MEMORY_ROUTINE, PFUNCTION_TABLE_ACCESS_ROUTINE, PGET_MODULE_BASE_ROUTINE,
                               PTRANSLATE_ADDRESS_ROUTINE) {
    if (machine != IMAGE_FILE_MACHINE_AMD64 || !frame || !context) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD64& started = frame->Reserved[1];
    DWORD64& next = frame->Reserved[0];
    if (!started) {
        unwindCallingThread(*static_cast<const CONTEXT*>(context));
        started = 1;
        next = 0;
    }
    if (next >= walkFrames.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    const Frame& current = walkFrames[next];
    setAddress(frame->AddrPC, current.pc);
    setAddress(frame->AddrStack, current.sp);
    setAddress(frame->AddrFrame, current.fp);
    setAddress(frame->AddrReturn, next + 1 < walkFrames.size() ? walkFrames[next + 1].pc : 0);
    // Arguments travel in registers on x86-64: there are no argument words to show.
    for (DWORD64& param : frame->Params) param = 0;
    ++next;
    return TRUE;
}

IMAGEHLP_EXPORT PVOID SymFunctionTableAccess(HANDLE, DWORD64) { return nullptr; }
