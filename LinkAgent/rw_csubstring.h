// A view of a run of a counted string: the string, a start and a length. A start of RW_NPOS marks the null
// substring, which views nothing. Assigning to a view replaces the run in the string.
#pragma once

#include <cstdint>

#include "rw_cstring.h"

namespace linkagent {

class RWCSubString {
public:
    RWCSubString(RWCString& text, uint32_t start, uint32_t count);

    bool isNull() const { return start_ == RW_NPOS; }
    uint32_t start() const { return start_; }
    uint32_t length() const { return count_; }
    const char* data() const { return text_->data() + (isNull() ? 0 : start_); }  // not NUL-terminated

    RWCSubString& operator=(const char* text);
    RWCSubString& operator=(const RWCString& text);

    friend bool operator==(const RWCSubString& view, const char* text);
    friend bool operator==(const RWCSubString& a, const RWCSubString& b);
    friend bool operator==(const RWCString& a, const RWCSubString& b);

private:
    RWCString* text_;
    uint32_t start_;
    uint32_t count_;
};

}  // namespace linkagent
