// A reference-counted string of single bytes. The object holds a pointer to the characters of a shared
// representation whose header (owners - 1, capacity, length) lies just before them; changes copy first when
// the representation is shared. Counts change without locks: one thread at a time uses a string and its
// copies (the SNMP host calls one agent at a time). Counted operations keep embedded NULs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rw_error.h"

namespace linkagent {

class RWCSubString;

class RWCString {
public:
    enum CaseCompare { exact, ignoreCase };
    enum StripType { leading = 1, trailing = 2, both = 3 };

    RWCString();
    RWCString(const char* text);  // NOLINT: converts like the text it holds
    RWCString(const char* text, uint32_t count);
    RWCString(char c, uint32_t count);  // c repeated count times
    RWCString(const RWCSubString& view);  // NOLINT: converts like the text it views
    RWCString(const RWCString& other);
    RWCString& operator=(const RWCString& other);
    RWCString& operator=(const char* text);
    ~RWCString();

    const char* data() const { return data_; }
    uint32_t length() const;
    uint32_t capacity() const;
    bool isNull() const { return length() == 0; }

    // Building: each replaces a run of characters by a count of characters of a text (none when null).
    RWCString& append(const char* text, uint32_t count);
    RWCString& append(const char* text);
    RWCString& append(const RWCString& text) { return append(text.data(), text.length()); }
    RWCString& operator+=(const char* text) { return append(text); }
    RWCString& operator+=(const RWCString& text) { return append(text); }
    RWCString& prepend(const char* text, uint32_t count);
    RWCString& prepend(const char* text);
    RWCString& insert(uint32_t position, const char* text, uint32_t count);
    RWCString& insert(uint32_t position, const char* text);
    RWCString& replace(uint32_t position, uint32_t run, const char* text, uint32_t count);
    RWCString& replace(uint32_t position, uint32_t run, const char* text);
    RWCString& remove(uint32_t position);  // to the end
    RWCString& remove(uint32_t position, uint32_t run);
    void resize(uint32_t n);  // cuts, or pads with blanks

    // Searching: positions, or RW_NPOS (-1) when absent. A null text counts as the empty one here and below.
    uint32_t first(char c) const;
    uint32_t last(char c) const;
    uint32_t firstOf(const char* set) const;  // the first character that is one of the set
    uint32_t index(const char* pattern, uint32_t start = 0, CaseCompare compare = exact) const;

    // Comparing: below zero, zero or above zero, like strcmp over the counted bytes.
    int compareTo(const char* text, CaseCompare compare = exact) const;
    int compareTo(const RWCString& text, CaseCompare compare = exact) const;
    int collate(const char* text) const;  // in the C library's locale order (its string transform)

    // Substrings: a view of (start, length); a start of RW_NPOS gives the null substring; a view beyond the
    // string raises RWBoundsErr with the SUBSTRING text.
    RWCSubString operator()(uint32_t start, uint32_t count);
    RWCSubString strip(StripType where = trailing, char c = ' ');

    // Case: in place (copying first when shared); toLower/toUpper below give new strings.
    void toLower();
    void toUpper();

    // A representation of its own that holds at least n characters; the capacity it has.
    uint32_t reserve(uint32_t n);

    uint32_t hash(CaseCompare compare = exact) const;

    // The process-wide capacity settings; each setter returns the value it replaced (an increment of 0 counts
    // as 1).
    static uint32_t initialCapacity(uint32_t n);
    static uint32_t resizeIncrement(uint32_t n);
    static uint32_t maxWaste(uint32_t n);
    // The capacity a representation gets for n characters when it is reallocated.
    static uint32_t capacityFor(uint32_t n);

    friend bool operator==(const RWCString& a, const char* text);
    friend bool operator==(const RWCString& a, const RWCString& b);

private:
    struct Rep;
    static Rep* emptyRep();
    Rep* rep() const;
    static char* takeRep(uint32_t count);  // the empty representation (one owner more), or a new one of count
    void release();  // one owner less; the last owner frees the representation
    void replaceRun(uint32_t position, uint32_t run, const char* source, uint32_t count);
    void makeOwn();  // copy before writing characters in place

    char* data_;
};

RWCString operator+(const RWCString& a, const RWCString& b);
RWCString operator+(const RWCString& a, const char* text);
RWCString operator+(const char* text, const RWCString& a);
RWCString toLower(const RWCString& text);
RWCString toUpper(const RWCString& text);

}  // namespace linkagent
