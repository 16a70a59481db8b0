// The objects of the waits for all objects queued on an object that a set may give, at hand: opened before the set
// takes the dispatcher, so that under it a set finds them in memory, and dropped once it has given up every lock.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "signal_cell.h"

namespace win::sync {

class MemberCells {
public:
    explicit MemberCells(SignalCell& cell) : cell_(cell) {}

    // Those of `ids` other than the object itself that are neither at hand nor found unopenable.
    std::vector<MemberId> missing(std::span<const MemberId> ids) const;
    // Opens them, outside every lock.
    void open(std::span<const MemberId> ids);
    // The object `id` names, at hand; null when it is not.
    SignalCell* find(const MemberId& id) const;

private:
    SignalCell& cell_;
    std::vector<std::shared_ptr<SignalCell>> held_;
    std::vector<MemberId> unopenable_;
};

}  // namespace win::sync
