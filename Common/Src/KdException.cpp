// Reports of caught failures and the text of a recorded exception.
#include "KdException.h"

#include <string>

#include "KdEventLog.h"
#include "win/files.h"
#include "win/resources.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

using GetThreadExceptionInfo = KdThreadExceptionInfo* (*)();
using ClearThreadExceptionInfo = void (*)();

// Goes through void* to turn the export's address into the wanted function type. A missing export
// gives null.
template <class F>
F bind(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The server's exception library, only ever from the system folder.
HMODULE loadExceptionLibrary() {
    WCHAR folder[MAX_PATH];
    // A length of MAX_PATH or more is the size the path would need, so the folder did not fit and
    // nothing is loaded.
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    // A full path into the system folder, so the library search order is not used.
    return LoadLibraryW((std::u16string(folder, length) + u"\\KdException.dll").c_str());
}

void writeReport(const WCHAR* sourceFile, int line, HRESULT hr, const CKdString& text) {
    CKdString lineText, hrText;
    // The line number is written in decimal, and the HRESULT as eight hex digits with an "H"
    // suffix. For example, 0x80004005 becomes "80004005H".
    lineText.Format(u"%d", line);
    hrText.Format(u"%08xH", hr);
    const WCHAR* strings[] = {sourceFile ? sourceFile : u"", lineText.c_str(), hrText.c_str(), text.c_str()};
    CKdEventLog log(kKdFlSource);
    // Report appends the more-information text, so five strings reach the event.
    log.Report(EVENTLOG_ERROR_TYPE, 0, kEventCaughtException, nullptr, 4, 0, strings, nullptr);
    // The diagnostic carries the source file, line and HRESULT, but not the exception or stack
    // text.
    LogMgrWriteSimpleDiagnostic(u"Exception caught", strings[0], strings[1], strings[2]);
}

}  // namespace

void ReportCaughtException(const WCHAR* sourceFile, int line, HRESULT hr) noexcept {
    try {
        // The recorded exception is used only when the library loads, exports the getter and
        // returns a record. In every other case a stack listing is made instead.
        if (HMODULE library = loadExceptionLibrary()) {
            auto getInfo = bind<GetThreadExceptionInfo>(library, "GetLastThreadExceptionInfo");
            KdThreadExceptionInfo* info = getInfo ? getInfo() : nullptr;
            if (info) {
                ReportThreadException(sourceFile, line, hr, *info);
                // The record is cleared after it has been reported, and the library is freed on
                // both paths.
                if (auto clear = bind<ClearThreadExceptionInfo>(library, "ClearThreadExceptionInfo")) clear();
                FreeLibrary(library);
                return;
            }
            FreeLibrary(library);
        }
        CKdString stack;
        // Starts at the innermost frame and leaves out the single outermost frame.
        GetStackText(stack, 0, 1);
        // The leading line break puts the details on their own lines in the event text.
        writeReport(sourceFile, line, hr, CKdString(u"\r\n") + stack);
    } catch (...) {
        // A report never turns a handled failure into an unhandled one.
    }
}

void ReportThreadException(const WCHAR* sourceFile, int line, HRESULT hr, const KdThreadExceptionInfo& info) noexcept {
    try {
        CKdString text;
        FormatExceptionText(info.exceptionRecord, info.context, info.frames, info.frameCount, info.dumpWritten != 0,
                            text);
        writeReport(sourceFile, line, hr, CKdString(u"\r\n") + text);
    } catch (...) {
    }
}

// Overwrites buffer with just the file name after the last backslash and returns its length. For
// example, "C:\x\a.dll" becomes "a.dll" with 5. The result is 0 when the module name cannot be
// read.
DWORD GetModuleFileBaseName(HMODULE module, WCHAR* buffer, DWORD size) {
    DWORD length = GetModuleFileNameW(module, buffer, size);
    if (!length) return 0;
    std::u16string_view path(buffer, length);
    size_t slash = path.find_last_of(u'\\');
    if (slash == std::u16string_view::npos) return length;
    // The name is copied out first because it is then written over the same buffer it came from.
    std::u16string base(path.substr(slash + 1));
    std::copy(base.begin(), base.end(), buffer);
    buffer[base.size()] = u'\0';
    return static_cast<DWORD>(base.size());
}

bool GetAddressModule(DWORD64 address, WCHAR* buffer, DWORD size, DWORD64* offset) {
    HMODULE base = win::moduleOf(reinterpret_cast<const void*>(address));
    if (!base || !GetModuleFileBaseName(base, buffer, size)) return false;
    *offset = address - reinterpret_cast<DWORD64>(base);
    return true;
}

void FormatExceptionText(const EXCEPTION_RECORD* record, const CONTEXT* context, const STACKFRAME* frames,
                         DWORD frameCount, bool dumpWritten, CKdString& text) {
    using ull = unsigned long long;
    std::u16string out;
    if (record) {
        // A C++ exception gets a fixed heading in place of its code.
        bool cpp = record->ExceptionCode == kCppExceptionCode;
        out += cpp ? std::u16string(u"C++ User Exception thrown (see params for info)\r\n")
                   : win::format(u"Exception Caught      :  0x%08lx\r\n", record->ExceptionCode);
        out += win::format(u"Exception Flags       :  0x%08lx\r\n", record->ExceptionFlags);
        out += win::format(u"Prev. Exception Record:  %p\r\n", record->ExceptionRecord);
        out += win::format(u"Exception Address     :  %p\r\n", record->ExceptionAddress);
        out += win::format(u"NumberParameters = %ld.\r\n", record->NumberParameters);
        // The parameter array holds at most EXCEPTION_MAXIMUM_PARAMETERS entries, whatever
        // NumberParameters says.
        for (DWORD i = 0; i < record->NumberParameters && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) {
            ull value = record->ExceptionInformation[i];
            // For a C++ exception, a nonzero parameter 1 is followed to show the first 32 bits it
            // points at.
            if (cpp && i == 1 && value)  // the record's own copy of the thrown value
                out += win::format(u"    Param[%ld] = 0x%016llX -> 0x%08lx\r\n", i, value,
                                   *reinterpret_cast<const DWORD*>(record->ExceptionInformation[i]));
            else
                out += win::format(u"    Param[%ld] = 0x%016llX\r\n", i, value);
        }
    }
    // This is the thread that formats the text.
    out += win::format(u"Thread ID: %ld\r\n", GetCurrentThreadId());
    if (context) {
        const CONTEXT& c = *context;
        out += u"Processor Context:\r\n";
        out += win::format(u"RAX:%016llX RBX:%016llX RCX:%016llX RDX:%016llX\r\n", ull(c.Rax), ull(c.Rbx),
                           ull(c.Rcx), ull(c.Rdx));
        out += win::format(u"RSI:%016llX RDI:%016llX R8:%016llX R9:%016llX\r\n", ull(c.Rsi), ull(c.Rdi), ull(c.R8),
                           ull(c.R9));
        out += win::format(u"R10:%016llX R11:%016llX R12:%016llX R13:%016llX\r\n", ull(c.R10), ull(c.R11),
                           ull(c.R12), ull(c.R13));
        out += win::format(u"R14:%016llX R15:%016llX\r\n", ull(c.R14), ull(c.R15));
        out += win::format(u"CS:RIP:%04X:%016llX  SS:RSP:%04X:%016llX  RBP:%016llX\r\n", c.SegCs, ull(c.Rip),
                           c.SegSs, ull(c.Rsp), ull(c.Rbp));
        out += win::format(u"DS:%04X  ES:%04X  FS:%04X  GS:%04X  Flags:%08X\r\n", c.SegDs, c.SegEs, c.SegFs,
                           c.SegGs, c.EFlags);
        WCHAR module[MAX_PATH];
        DWORD64 offset = 0;
        // The module line appears only when RIP falls inside a module found for it.
        if (GetAddressModule(c.Rip, module, MAX_PATH, &offset))
            out += u"RIP: (Module:Offset) " + std::u16string(module) + win::format(u":0x%llx\r\n", ull(offset));
    }
    WCHAR process[MAX_PATH];
    // An empty name is printed when the process file name cannot be read.
    if (!GetModuleFileBaseName(nullptr, process, MAX_PATH)) process[0] = u'\0';
    out += u"Process Name: " + std::u16string(process) + u"\r\n";
    if (dumpWritten) out += u"A dump file was created. \r\n";
    if (frames && frameCount) {
        out += u"ChildRBP         RetAddr           Args\r\n";
        for (DWORD i = 0; i < frameCount; ++i) {
            const STACKFRAME& f = frames[i];
            // Each row shows the frame address, return address and first three parameters. The
            // module and offset of the frame's PC follow when it resolves.
            out += win::format(u"%016llX %016llX  %016llX %016llX %016llX ", ull(f.AddrFrame.Offset),
                               ull(f.AddrReturn.Offset), ull(f.Params[0]), ull(f.Params[1]), ull(f.Params[2]));
            WCHAR module[MAX_PATH];
            DWORD64 offset = 0;
            if (GetAddressModule(f.AddrPC.Offset, module, MAX_PATH, &offset))
                out += win::format(u"%s:%016llX ", module, ull(offset));
            out += u"\r\n";
        }
    }
    // The caller's text is replaced only after the whole report is built, so an earlier throw
    // leaves it unchanged.
    text = CKdString(out.c_str());
}
