// A vector of 32-bit values with the pointer vector's index check.
#pragma once

#include <cstdint>
#include <vector>

#include "rw_error.h"

namespace linkagent {

class RWIntVector {
public:
    RWIntVector() = default;
    RWIntVector(uint32_t count, int32_t value) : values_(count, value) {}

    uint32_t length() const { return static_cast<uint32_t>(values_.size()); }

    int32_t& operator[](uint32_t index) {
        RWBoundsCheck(index, length());
        return values_[index];
    }
    int32_t operator[](uint32_t index) const {
        RWBoundsCheck(index, length());
        return values_[index];
    }

    // Keeps the first min(count, n) values; new slots are 0.
    void resize(uint32_t n) { values_.resize(n); }

private:
    std::vector<int32_t> values_;
};

}  // namespace linkagent
