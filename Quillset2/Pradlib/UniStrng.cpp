#include "UniStrng.h"

#include <cstring>

#include "win/text.h"

CUnicodeString& CUnicodeString::operator=(const char* text) {
    buffer_.reset();
    if (!text) return *this;
    int chars = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    auto buffer = std::make_unique<WCHAR[]>(chars > 0 ? chars : 1);
    if (chars <= 0 || !MultiByteToWideChar(CP_ACP, 0, text, -1, buffer.get(), chars)) buffer[0] = 0;
    buffer_ = std::move(buffer);
    return *this;
}

CUnicodeString& CUnicodeString::operator=(const WCHAR* text) {
    buffer_.reset();
    if (!text) return *this;
    size_t chars = win::view(text).size() + 1;
    buffer_ = std::make_unique<WCHAR[]>(chars);
    std::memcpy(buffer_.get(), text, chars * sizeof(WCHAR));
    return *this;
}

CANSIString& CANSIString::operator=(const char* text) {
    buffer_.reset();
    if (!text) return *this;
    size_t bytes = std::strlen(text) + 1;
    buffer_ = std::make_unique<char[]>(bytes);
    std::memcpy(buffer_.get(), text, bytes);
    return *this;
}

CANSIString& CANSIString::operator=(const WCHAR* text) {
    buffer_.reset();
    if (!text) return *this;
    int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    auto buffer = std::make_unique<char[]>(bytes > 0 ? bytes : 1);
    if (bytes <= 0 || !WideCharToMultiByte(CP_ACP, 0, text, -1, buffer.get(), bytes, nullptr, nullptr)) buffer[0] = 0;
    buffer_ = std::move(buffer);
    return *this;
}
