// Owning character buffers that convert between wide text and narrow text of the ANSI code page.
#pragma once

#include <memory>
#include <string>

#include "win/base.h"

class CUnicodeString {
public:
    CUnicodeString() = default;
    CUnicodeString(const std::u16string& text) { *this = text.c_str(); }
    CUnicodeString(const char* text) { *this = text; }
    CUnicodeString(const WCHAR* text) { *this = text; }
    CUnicodeString& operator=(const std::u16string& text) { return *this = text.c_str(); }
    CUnicodeString& operator=(const char* text);  // converted; null gives no buffer
    CUnicodeString& operator=(const WCHAR* text);  // copied; null gives no buffer
    const WCHAR* Get() const { return buffer_.get(); }
    operator const WCHAR*() const { return buffer_.get(); }
    bool IsEmpty() const { return !buffer_ || !buffer_[0]; }

private:
    std::unique_ptr<WCHAR[]> buffer_;
};

class CANSIString {
public:
    CANSIString() = default;
    CANSIString(const std::u16string& text) { *this = text.c_str(); }
    CANSIString(const char* text) { *this = text; }
    CANSIString(const WCHAR* text) { *this = text; }
    CANSIString& operator=(const std::u16string& text) { return *this = text.c_str(); }
    CANSIString& operator=(const char* text);   // copied
    CANSIString& operator=(const WCHAR* text);  // converted
    const char* Get() const { return buffer_.get(); }
    operator const char*() const { return buffer_.get(); }

private:
    std::unique_ptr<char[]> buffer_;
};
