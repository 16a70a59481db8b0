// Narrow/wide helpers of the common string (ANSI code page).
#include <new>

#include "KdString.h"
#include "win/text.h"

int WideToAnsiHelper(char* narrow, const WCHAR* wide, int byteSize) {
    if (narrow && byteSize == 0) return 0;
    int count = WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, byteSize, nullptr, nullptr);
    // A failed conversion (buffer too small) leaves an empty text rather than writing before the buffer.
    if (narrow) narrow[count > 0 ? count - 1 : 0] = '\0';
    return count;
}

int AnsiToWideHelper(WCHAR* wide, const char* narrow, int charSize) {
    if (wide && charSize == 0) return 0;
    int count = MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, charSize);
    if (wide) wide[count > 0 ? count - 1 : 0] = u'\0';
    return count;
}

int SafeLstrlenW(const WCHAR* text) { return text ? static_cast<int>(wcslen(text)) : 0; }

int SafeByteLenW(const WCHAR* text) { return SafeLstrlenW(text) * static_cast<int>(sizeof(WCHAR)); }

void AllocAnsiCopy(char*& narrow, const WCHAR* wide) {
    if (!wide) wide = u"";
    // Sized by a counting pass: UTF-8 can take three bytes per character.
    int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    char* buffer = new (std::nothrow) char[size > 0 ? size : 1];
    if (!buffer) throw E_OUTOFMEMORY;
    delete[] narrow;
    narrow = buffer;
    WideToAnsiHelper(narrow, wide, size > 0 ? size : 1);
}
