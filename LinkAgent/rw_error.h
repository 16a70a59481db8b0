// The error classes of LinkAgent's string and vector classes. Every one is a std::exception, so no error of
// them leaves an export: the framework answers the varbind that raised it with genErr.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "rw_messages.h"

namespace linkagent {

class RWxmsg : public std::exception {
public:
    explicit RWxmsg(std::string text) : text_(std::move(text)) {}
    const char* why() const { return text_.c_str(); }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

class RWxalloc : public RWxmsg {
public:
    RWxalloc(std::string text, uint32_t value) : RWxmsg(std::move(text)), value_(value) {}
    uint32_t value() const { return value_; }

private:
    uint32_t value_;
};

class RWExternalErr : public RWxmsg {
public:
    using RWxmsg::RWxmsg;
};

class RWFileErr : public RWExternalErr {
public:
    RWFileErr(std::string text, uint32_t first, uint32_t second)
        : RWExternalErr(std::move(text)), first_(first), second_(second) {}
    uint32_t first() const { return first_; }
    uint32_t second() const { return second_; }

private:
    uint32_t first_, second_;
};

class RWStreamErr : public RWExternalErr {
public:
    RWStreamErr(std::string text, uint32_t value) : RWExternalErr(std::move(text)), value_(value) {}
    uint32_t value() const { return value_; }

private:
    uint32_t value_;
};

class RWInternalErr : public RWxmsg {
public:
    using RWxmsg::RWxmsg;
};

class RWBoundsErr : public RWInternalErr {
public:
    using RWInternalErr::RWInternalErr;
};

inline constexpr uint32_t RW_NPOS = 0xFFFFFFFFu;

// A catalog text formatted with its arguments.
std::string RWFormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats a catalog text with its arguments and throws it as a bounds error.
[[noreturn]] void RWThrowBoundsErr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The index check of the vectors: RW_NPOS raises NPOSINDEX, any other index from count on INDEXERR.
void RWBoundsCheck(uint32_t index, uint32_t count);

}  // namespace linkagent
