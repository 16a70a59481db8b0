// Modules and their resources: loading code (dlopen) and data files, string tables, message tables,
// FormatMessage, version information, and the local memory calls FormatMessage allocates with.
//
// A code module's HMODULE is its load base address. A module loaded as a data file has a handle with the
// low bit set; its resources are read from the file's resource section and none of its code runs.
#pragma once

#include <cstdarg>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "win/base.h"

using FARPROC = INT_PTR (*)();
using HLOCAL = HANDLE;
using PUINT = UINT*;

// ---- Languages ---------------------------------------------------------------------------------
constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD SUBLANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD SUBLANG_SYS_DEFAULT = 0x02;
constexpr WORD MAKELANGID(WORD primary, WORD sub) { return static_cast<WORD>((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(WORD lang) { return lang & 0x3FF; }
constexpr WORD SUBLANGID(WORD lang) { return lang >> 10; }
constexpr LANGID LANG_USER_DEFAULT = 0x0400;
constexpr LANGID LANG_SYSTEM_DEFAULT = 0x0800;

// ---- Module loading ----------------------------------------------------------------------------
constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;

// A name without a path is looked for in the program's folder, then C:\WINDOWS\system32, then C:\WINDOWS;
// ".dll" is appended to a name without an extension.
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryA(LPCSTR fileName);
// Any of the data flags maps the file as data: its resources can be read, its code never runs.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// ---- String tables -----------------------------------------------------------------------------
// A null module is the program. bufferMax 0 (W only) stores a read-only pointer to the text in *buffer.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax);
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax);

// ---- Messages ----------------------------------------------------------------------------------
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

// Arguments is a va_list* or, with FORMAT_MESSAGE_ARGUMENT_ARRAY, a DWORD_PTR array cast to va_list*.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);

namespace win {

// Expands a message text's inserts and escapes as FormatMessageW does with an argument array, knowing the
// number of arguments: an insert beyond them is left as written. widthFlags is the FORMAT_MESSAGE_MAX_WIDTH_MASK
// part of the flags.
std::u16string formatMessageText(std::u16string_view text, std::span<const DWORD_PTR> arguments, DWORD widthFlags);

// The text of a message of a module's message table (a data or code module), without inserts expanded;
// nullopt with the last error set when missing.
std::optional<std::u16string> findModuleMessage(HMODULE module, DWORD messageId, DWORD languageId);

// The system's text for a Win32 error in UTF-8, without its line end; empty when the system has none.
std::string systemMessageText(DWORD error);

}  // namespace win

// ---- Local memory ------------------------------------------------------------------------------
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

// ---- Version information -----------------------------------------------------------------------
constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
constexpr DWORD VFT_UNKNOWN = 0;
constexpr DWORD VFT_APP = 1;
constexpr DWORD VFT_DLL = 2;
constexpr DWORD VFT_DRV = 3;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// A file without version information gives 0 with ERROR_RESOURCE_TYPE_NOT_FOUND.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the (language, code page) pairs,
// "\StringFileInfo\<lang><cp>\<name>" a value (length in characters, terminator included).
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);
