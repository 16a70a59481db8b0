#include "rw_csubstring.h"

#include <cstring>

namespace linkagent {

RWCSubString::RWCSubString(RWCString& text, uint32_t start, uint32_t count)
    : text_(&text), start_(start), count_(start == RW_NPOS ? 0 : count) {
    uint32_t size = text.length();
    if (start != RW_NPOS && (start > size || count > size - start))
        RWThrowBoundsErr(RWMSG_SUBSTRING, static_cast<int>(start), count, size);
}

RWCSubString& RWCSubString::operator=(const char* text) {
    if (isNull()) return *this;
    auto count = static_cast<uint32_t>(text ? std::strlen(text) : 0);
    text_->replace(start_, count_, text, count);
    count_ = count;
    return *this;
}

RWCSubString& RWCSubString::operator=(const RWCString& text) {
    if (isNull()) return *this;
    text_->replace(start_, count_, text.data(), text.length());
    count_ = text.length();
    return *this;
}

bool operator==(const RWCSubString& view, const char* text) {
    size_t count = text ? std::strlen(text) : 0;
    return view.length() == count && std::memcmp(view.data(), text ? text : "", count) == 0;
}

bool operator==(const RWCSubString& a, const RWCSubString& b) {
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

bool operator==(const RWCString& a, const RWCSubString& b) {
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

}  // namespace linkagent
