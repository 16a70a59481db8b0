#include "rw_cstring.h"

#include <cstdlib>
#include <cstring>
#include <new>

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

constexpr uint32_t kInitialCapacity = 15;
constexpr uint32_t kResizeIncrement = 16;
constexpr uint32_t kMaximumWaste = 15;

}  // namespace

// The process-wide empty representation. It counts a permanent owner of its own, so the last string that
// lets it go never frees it.
RWCString::Rep* RWCString::emptyRep() {
    alignas(Rep) static unsigned char storage[sizeof(Rep) + 1] = {};
    static Rep* empty = new (storage) Rep{0, 0, 0};
    return empty;
}

uint32_t RWCStringCapacityFor(uint32_t n) {
    if (n <= kInitialCapacity) return kInitialCapacity;
    return kInitialCapacity + kResizeIncrement * ((n - kInitialCapacity + kResizeIncrement - 1) / kResizeIncrement);
}

RWCString::Rep* RWCString::rep() const { return Rep::of(data_); }

RWCString::RWCString() : data_(emptyRep()->characters()) { ++emptyRep()->references; }

RWCString::RWCString(const char* text) {
    uint32_t length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
    Rep* r = emptyRep();
    if (length == 0) {
        ++r->references;
    } else {
        r = Rep::make(length, length);
        std::memcpy(r->characters(), text, length);
    }
    data_ = r->characters();
}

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
    uint32_t count = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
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
    replace(0, length(), text, count);
    return *this;
}

uint32_t RWCString::length() const { return rep()->length; }
uint32_t RWCString::capacity() const { return rep()->capacity; }

RWCString& RWCString::append(const char* text, uint32_t count) {
    replace(length(), 0, text, count);
    return *this;
}

RWCString& RWCString::append(const char* text) {
    return append(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void RWCString::replace(uint32_t position, uint32_t run, const char* source, uint32_t count) {
    Rep* r = rep();
    uint32_t oldLength = r->length;
    if (position > oldLength) position = oldLength;
    if (run > oldLength - position) run = oldLength - position;
    if (!source) count = 0;
    uint32_t newLength = oldLength - run + count;
    uint32_t tail = oldLength - position - run;
    bool sourceInside = source && source >= data_ && source < data_ + r->capacity + 1;
    bool reallocate = r->references > 0 || r->capacity < newLength ||
                      (newLength < oldLength && r->capacity - newLength > kMaximumWaste) || sourceInside;
    if (reallocate) {
        Rep* fresh = Rep::make(RWCStringCapacityFor(newLength), newLength);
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

bool operator==(const RWCString& a, const char* text) {
    size_t length = text ? std::strlen(text) : 0;
    return a.length() == length && std::memcmp(a.data(), text ? text : "", length) == 0;
}

bool operator==(const RWCString& a, const RWCString& b) {
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

}  // namespace linkagent
