// Folding of text to plain ASCII through the Western European code page.
#include <iconv.h>

#include <new>
#include <string>

#include "KdString.h"
#include "win/text.h"

namespace {

// Bytes from this value up are letters replaced from the table; bytes between 0x80 and it are dropped.
constexpr unsigned char kFoldThreshold = 0xC0;
constexpr char kFoldTable[] = "AAAAAAACEEEEIIIIDNOOOOOXOUUUUYdsaaaaaaaceeeeiiiidnooooooouuuuyDy";
// A digit n in the table stands for the n-th pair of these.
constexpr char kFoldPairs[] = "AeAEOeUessaeoe";

// The text in code page 1252; a character that page lacks becomes '?'.
std::string toWesternEuropean(const WCHAR* text) {
    std::string out;
    iconv_t cd = iconv_open("CP1252", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw E_FAIL;
    size_t units = text ? wcslen(text) : 0;
    size_t i = 0;
    while (i < units) {
        size_t width = (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < units) ? 2 : 1;
        char in[4];
        __builtin_memcpy(in, text + i, width * 2);
        char byte[4];
        char* inPtr = in;
        char* outPtr = byte;
        size_t inLeft = width * 2;
        size_t outLeft = sizeof byte;
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
            out += '?';
        else
            out.append(byte, outPtr);
        i += width;
    }
    iconv_close(cd);
    return out;
}

std::string foldToPlainAscii(const std::string& western) {
    std::string out;
    for (unsigned char byte : western) {
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (byte >= kFoldThreshold) {
            char letter = kFoldTable[byte - kFoldThreshold];
            if (letter >= '0' && letter <= '9')
                out.append(kFoldPairs + 2 * (letter - '0'), 2);
            else
                out += letter;
        }
    }
    return out;
}

char* newNarrowCopy(const std::string& text, size_t capacity) {
    char* buffer = new (std::nothrow) char[capacity];
    if (!buffer) throw E_OUTOFMEMORY;
    __builtin_memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

}  // namespace

const char* CKdString::GetPlainAscii() {
    EnsureNotNull();
    std::string folded = foldToPlainAscii(toWesternEuropean(m_bstr));
    char* buffer = newNarrowCopy(folded, SysStringByteLen(m_bstr) + 1);
    delete[] m_pszAnsi;
    m_pszAnsi = buffer;
    return m_pszAnsi;
}

void CKdString::CopyToPlainAscii(char*& narrow) const {
    std::string folded = foldToPlainAscii(toWesternEuropean(m_bstr));
    char* buffer = newNarrowCopy(folded, 2 * static_cast<size_t>(SysStringByteLen(m_bstr)) + 1);
    delete[] narrow;
    narrow = buffer;
}
