#include "rw_cstring.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "rw_csubstring.h"

namespace linkagent {

struct RWCString::Rep {
    uint32_t references;  // owners - 1
    uint32_t capacity;
    uint32_t length;

    char* characters() { return reinterpret_cast<char*>(this + 1); }
    static Rep* of(char* characters) { return reinterpret_cast<Rep*>(characters) - 1; }

    static Rep* make(uint32_t capacity, uint32_t length) {
        auto* rep = static_cast<Rep*>(std::malloc(sizeof(Rep) + capacity + 1));
        if (!rep) throw std::bad_alloc();
        *rep = {0, capacity, length};
        rep->characters()[length] = '\0';
        return rep;
    }
};

namespace {

uint32_t g_initialCapacity = 15;
uint32_t g_resizeIncrement = 16;
uint32_t g_maxWaste = 15;

uint32_t Exchange(uint32_t& setting, uint32_t value) {
    uint32_t previous = setting;
    setting = value;
    return previous;
}

uint32_t LengthOf(const char* text) { return text ? static_cast<uint32_t>(std::strlen(text)) : 0; }

}  // namespace

uint32_t RWCString::initialCapacity(uint32_t n) { return Exchange(g_initialCapacity, n); }
uint32_t RWCString::resizeIncrement(uint32_t n) { return Exchange(g_resizeIncrement, n ? n : 1); }
uint32_t RWCString::maxWaste(uint32_t n) { return Exchange(g_maxWaste, n); }

uint32_t RWCString::capacityFor(uint32_t n) {
    if (n <= g_initialCapacity) return g_initialCapacity;
    return g_initialCapacity + g_resizeIncrement * ((n - g_initialCapacity + g_resizeIncrement - 1) / g_resizeIncrement);
}

// The process-wide empty representation. It counts a permanent owner of its own, so the last string that
// lets it go never frees it.
RWCString::Rep* RWCString::emptyRep() {
    alignas(Rep) static unsigned char storage[sizeof(Rep) + 1] = {};
    static Rep* empty = new (storage) Rep{0, 0, 0};
    return empty;
}

RWCString::Rep* RWCString::rep() const { return Rep::of(data_); }

char* RWCString::takeRep(uint32_t count) {
    Rep* r = emptyRep();
    if (count == 0) ++r->references;
    else r = Rep::make(count, count);
    return r->characters();
}

RWCString::RWCString() : data_(emptyRep()->characters()) { ++emptyRep()->references; }

RWCString::RWCString(const char* text) : RWCString(text, LengthOf(text)) {}

RWCString::RWCString(const char* text, uint32_t count) : data_(takeRep(text ? count : 0)) {
    if (text) std::memcpy(data_, text, length());
}

RWCString::RWCString(char c, uint32_t count) : data_(takeRep(count)) { std::memset(data_, c, count); }

RWCString::RWCString(const RWCSubString& view) : RWCString(view.data(), view.length()) {}

RWCString::RWCString(const RWCString& other) : data_(other.data_) { ++rep()->references; }

RWCString::~RWCString() { release(); }

void RWCString::release() {
    Rep* r = rep();
    if (r->references == 0) std::free(r);
    else --r->references;
}

RWCString& RWCString::operator=(const RWCString& other) {
    if (data_ == other.data_) return *this;
    ++other.rep()->references;
    release();
    data_ = other.data_;
    return *this;
}

RWCString& RWCString::operator=(const char* text) {
    uint32_t count = LengthOf(text);
    if (count == 0) {
        Rep* r = rep();
        if (r->references == 0) {
            r->length = 0;
            data_[0] = '\0';
        } else {
            release();
            data_ = emptyRep()->characters();
            ++emptyRep()->references;
        }
        return *this;
    }
    replaceRun(0, length(), text, count);
    return *this;
}

uint32_t RWCString::length() const { return rep()->length; }
uint32_t RWCString::capacity() const { return rep()->capacity; }

RWCString& RWCString::append(const char* text, uint32_t count) { return replace(length(), 0, text, count); }
RWCString& RWCString::append(const char* text) { return append(text, LengthOf(text)); }
RWCString& RWCString::prepend(const char* text, uint32_t count) { return replace(0, 0, text, count); }
RWCString& RWCString::prepend(const char* text) { return prepend(text, LengthOf(text)); }

RWCString& RWCString::insert(uint32_t position, const char* text, uint32_t count) {
    return replace(position, 0, text, count);
}
RWCString& RWCString::insert(uint32_t position, const char* text) { return insert(position, text, LengthOf(text)); }

RWCString& RWCString::replace(uint32_t position, uint32_t run, const char* text, uint32_t count) {
    replaceRun(position, run, text, count);
    return *this;
}
RWCString& RWCString::replace(uint32_t position, uint32_t run, const char* text) {
    return replace(position, run, text, LengthOf(text));
}

RWCString& RWCString::remove(uint32_t position) { return replace(position, length(), nullptr, 0); }
RWCString& RWCString::remove(uint32_t position, uint32_t run) { return replace(position, run, nullptr, 0); }

void RWCString::resize(uint32_t n) {
    uint32_t current = length();
    if (n < current) {
        remove(n);
    } else if (n > current) {
        RWCString blanks(' ', n - current);
        append(blanks);
    }
}

void RWCString::replaceRun(uint32_t position, uint32_t run, const char* source, uint32_t count) {
    Rep* r = rep();
    uint32_t oldLength = r->length;
    if (position > oldLength) position = oldLength;
    if (run > oldLength - position) run = oldLength - position;
    if (!source) count = 0;
    uint32_t newLength = oldLength - run + count;
    uint32_t tail = oldLength - position - run;
    bool sourceInside = source && source >= data_ && source < data_ + r->capacity + 1;
    bool reallocate = r->references > 0 || r->capacity < newLength ||
                      (newLength < oldLength && r->capacity - newLength > g_maxWaste) || sourceInside;
    if (reallocate) {
        Rep* fresh = Rep::make(capacityFor(newLength), newLength);
        char* to = fresh->characters();
        std::memcpy(to, data_, position);
        if (count) std::memcpy(to + position, source, count);
        std::memcpy(to + position + count, data_ + position + run, tail);
        release();
        data_ = to;
        return;
    }
    std::memmove(data_ + position + count, data_ + position + run, tail);
    if (count) std::memcpy(data_ + position, source, count);
    r->length = newLength;
    data_[newLength] = '\0';
}

void RWCString::makeOwn() {
    if (rep()->references > 0 && length() > 0) reserve(capacity());
}

uint32_t RWCString::reserve(uint32_t n) {
    Rep* r = rep();
    if (r->references == 0 && r->capacity >= n) return r->capacity;
    uint32_t count = r->length;
    Rep* fresh = Rep::make(n > count ? n : count, count);
    std::memcpy(fresh->characters(), data_, count);
    release();
    data_ = fresh->characters();
    return fresh->capacity;
}

RWCSubString RWCString::operator()(uint32_t start, uint32_t count) { return RWCSubString(*this, start, count); }

RWCSubString RWCString::strip(StripType where, char c) {
    uint32_t begin = 0, end = length();
    if (where & leading)
        while (begin < end && data_[begin] == c) ++begin;
    if (where & trailing)
        while (end > begin && data_[end - 1] == c) --end;
    return RWCSubString(*this, begin, end - begin);
}

bool operator==(const RWCString& a, const char* text) {
    size_t length = text ? std::strlen(text) : 0;
    return a.length() == length && std::memcmp(a.data(), text ? text : "", length) == 0;
}

bool operator==(const RWCString& a, const RWCString& b) {
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

RWCString operator+(const RWCString& a, const RWCString& b) {
    RWCString sum(a);
    return sum.append(b);
}

RWCString operator+(const RWCString& a, const char* text) { return a + RWCString(text); }
RWCString operator+(const char* text, const RWCString& a) { return RWCString(text) + a; }

}  // namespace linkagent
