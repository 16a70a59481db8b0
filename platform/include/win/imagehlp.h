// The debugging library "IMAGEHLP.DLL" (x86-64): stack walks, modules, symbols and source lines.
// Programs load it by name with LoadLibraryW and bind its entry points with GetProcAddress; the types
// and entry point signatures are declared here. Addresses are 64-bit.
#pragma once

#include "win/base.h"

// ---- Processor context ---------------------------------------------------------------------------
constexpr DWORD CONTEXT_AMD64 = 0x00100000;
constexpr DWORD CONTEXT_CONTROL = CONTEXT_AMD64 | 0x1;
constexpr DWORD CONTEXT_INTEGER = CONTEXT_AMD64 | 0x2;
constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_AMD64 | 0x4;
constexpr DWORD CONTEXT_FULL = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;

struct CONTEXT {
    DWORD ContextFlags;
    WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
    DWORD EFlags;
    DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
    DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
    DWORD64 Rip;
};
using PCONTEXT = CONTEXT*;

// The calling function's instruction, stack and frame pointers (always inlined into the caller).
__attribute__((always_inline)) inline void RtlCaptureContext(PCONTEXT context) {
    DWORD64 rip, rsp, rbp;
    __asm__ volatile("leaq 0(%%rip), %0\n\tmovq %%rsp, %1\n\tmovq %%rbp, %2" : "=r"(rip), "=r"(rsp), "=r"(rbp));
    *context = CONTEXT{};
    context->ContextFlags = CONTEXT_CONTROL;
    context->Rip = rip;
    context->Rsp = rsp;
    context->Rbp = rbp;
}

// ---- Stack frames --------------------------------------------------------------------------------
constexpr DWORD IMAGE_FILE_MACHINE_I386 = 0x014C;
constexpr DWORD IMAGE_FILE_MACHINE_AMD64 = 0x8664;

enum ADDRESS_MODE { AddrMode1616, AddrMode1632, AddrModeReal, AddrModeFlat };

struct ADDRESS {
    DWORD64 Offset;
    WORD Segment;
    ADDRESS_MODE Mode;
};

struct STACKFRAME {
    ADDRESS AddrPC;
    ADDRESS AddrReturn;
    ADDRESS AddrFrame;
    ADDRESS AddrStack;
    ADDRESS AddrBStore;
    PVOID FuncTableEntry;
    DWORD64 Params[4];
    BOOL Far;
    BOOL Virtual;
    DWORD64 Reserved[3];  // the walk's own state: leave zeroed before the first call
};
using LPSTACKFRAME = STACKFRAME*;

using PREAD_PROCESS_MEMORY_ROUTINE = BOOL (*)(HANDLE process, DWORD64 base, PVOID buffer, DWORD size,
                                              LPDWORD read);
using PFUNCTION_TABLE_ACCESS_ROUTINE = PVOID (*)(HANDLE process, DWORD64 base);
using PGET_MODULE_BASE_ROUTINE = DWORD64 (*)(HANDLE process, DWORD64 address);
using PTRANSLATE_ADDRESS_ROUTINE = DWORD64 (*)(HANDLE process, HANDLE thread, ADDRESS* address);

// ---- Modules, symbols, lines ---------------------------------------------------------------------
constexpr DWORD SYMOPT_CASE_INSENSITIVE = 0x00000001;
constexpr DWORD SYMOPT_UNDNAME = 0x00000002;
constexpr DWORD SYMOPT_DEFERRED_LOADS = 0x00000004;
constexpr DWORD SYMOPT_LOAD_LINES = 0x00000010;

enum SYM_TYPE { SymNone, SymCoff, SymCv, SymPdb, SymExport, SymDeferred, SymSym, SymDia };

struct IMAGEHLP_MODULE {
    DWORD SizeOfStruct;
    DWORD64 BaseOfImage;
    DWORD ImageSize;
    DWORD TimeDateStamp;
    DWORD CheckSum;
    DWORD NumSyms;
    SYM_TYPE SymType;
    CHAR ModuleName[32];
    CHAR ImageName[256];
    CHAR LoadedImageName[256];
};
using PIMAGEHLP_MODULE = IMAGEHLP_MODULE*;

struct IMAGEHLP_SYMBOL {
    DWORD SizeOfStruct;
    DWORD64 Address;
    DWORD Size;
    DWORD Flags;
    DWORD MaxNameLength;  // room in Name, terminator included
    CHAR Name[1];
};
using PIMAGEHLP_SYMBOL = IMAGEHLP_SYMBOL*;

struct IMAGEHLP_LINE {
    DWORD SizeOfStruct;
    PVOID Key;
    DWORD LineNumber;
    char* FileName;  // owned by the library, valid until SymCleanup
    DWORD64 Address;
};
using PIMAGEHLP_LINE = IMAGEHLP_LINE*;

// ---- Entry points (exported under these names) ---------------------------------------------------
using PSYM_GET_OPTIONS = DWORD (*)();
using PSYM_SET_OPTIONS = DWORD (*)(DWORD options);
using PSYM_INITIALIZE = BOOL (*)(HANDLE process, PCSTR searchPath, BOOL invadeProcess);
using PSYM_CLEANUP = BOOL (*)(HANDLE process);
// machine must be IMAGE_FILE_MACHINE_AMD64 and thread the calling thread; each call gives the next frame
// outwards from the context's stack pointer, FALSE after the outermost.
using PSTACK_WALK = BOOL (*)(DWORD machine, HANDLE process, HANDLE thread, LPSTACKFRAME frame, PVOID context,
                             PREAD_PROCESS_MEMORY_ROUTINE readMemory, PFUNCTION_TABLE_ACCESS_ROUTINE functionTable,
                             PGET_MODULE_BASE_ROUTINE moduleBase, PTRANSLATE_ADDRESS_ROUTINE translate);
using PSYM_FUNCTION_TABLE_ACCESS = PVOID (*)(HANDLE process, DWORD64 base);
using PSYM_GET_MODULE_INFO = BOOL (*)(HANDLE process, DWORD64 address, PIMAGEHLP_MODULE info);
using PSYM_GET_MODULE_BASE = DWORD64 (*)(HANDLE process, DWORD64 address);
using PSYM_LOAD_MODULE = DWORD64 (*)(HANDLE process, HANDLE file, PCSTR imageName, PCSTR moduleName,
                                     DWORD64 baseOfDll, DWORD sizeOfDll);
using PSYM_GET_SYM_FROM_ADDR = BOOL (*)(HANDLE process, DWORD64 address, DWORD64* displacement,
                                        PIMAGEHLP_SYMBOL symbol);
using PSYM_GET_LINE_FROM_ADDR = BOOL (*)(HANDLE process, DWORD64 address, PDWORD displacement, PIMAGEHLP_LINE line);

// ---- Exception records ---------------------------------------------------------------------------
constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;
