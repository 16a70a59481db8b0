// A growable vector of pointers with a checked index. It owns its array, not the objects pointed to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "rw_error.h"

namespace linkagent {

template <typename T>
class RWPtrVector {
public:
    RWPtrVector() = default;
    RWPtrVector(const RWPtrVector&) = delete;
    RWPtrVector& operator=(const RWPtrVector&) = delete;

    uint32_t length() const { return count_; }
    bool isEmpty() const { return count_ == 0; }

    T*& operator[](uint32_t index) {
        boundsCheck(index);
        return array_[index];
    }
    T* operator[](uint32_t index) const {
        boundsCheck(index);
        return array_[index];
    }

    // Keeps the first min(count, n) pointers; new slots are null. resize(0) leaves no array.
    void resize(uint32_t n) {
        if (n == count_) return;
        std::unique_ptr<T*[]> array;
        if (n) {
            array = std::make_unique<T*[]>(n);  // value-initialised: null slots
            std::copy_n(array_.get(), std::min(count_, n), array.get());
        }
        array_ = std::move(array);
        count_ = n;
    }

    void append(T* item) {
        resize(count_ + 1);
        (*this)[count_ - 1] = item;
    }

    void boundsCheck(uint32_t index) const { RWBoundsCheck(index, count_); }

    const T* const* data() const { return array_.get(); }

private:
    uint32_t count_ = 0;
    std::unique_ptr<T*[]> array_;
};

}  // namespace linkagent
