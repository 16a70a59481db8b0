// A reference-counted string of single bytes. The object holds a pointer to the characters of a shared
// representation whose header (owners - 1, capacity, length) lies just before them; changes copy first when
// the representation is shared. Counts change without locks: one thread at a time uses a string and its
// copies (the SNMP host calls one agent at a time).
#pragma once

#include <cstddef>
#include <cstdint>

namespace linkagent {

class RWCString {
public:
    RWCString();
    RWCString(const char* text);  // NOLINT: converts like the text it holds
    RWCString(const RWCString& other);
    RWCString& operator=(const RWCString& other);
    RWCString& operator=(const char* text);
    ~RWCString();

    const char* data() const { return data_; }
    uint32_t length() const;
    uint32_t capacity() const;

    RWCString& append(const char* text, uint32_t count);
    RWCString& append(const char* text);

    friend bool operator==(const RWCString& a, const char* text);
    friend bool operator==(const RWCString& a, const RWCString& b);

private:
    struct Rep;
    static Rep* emptyRep();
    Rep* rep() const;
    void release();  // one owner less; the last owner frees the representation
    // Replaces `run` characters at `position` by `count` characters of `source` (none when null).
    void replace(uint32_t position, uint32_t run, const char* source, uint32_t count);

    char* data_;
};

// The capacity a representation gets for n characters when it is reallocated.
uint32_t RWCStringCapacityFor(uint32_t n);

}  // namespace linkagent
