/*
 * Keeps at hand the members of queued waits for all: missing lists ids still out of reach, open
 * opens them outside every lock, and find looks in memory first, then among those opened.
 */
#include "member_cells.h"

#include <algorithm>

namespace win::sync {

std::vector<MemberId> MemberCells::missing(std::span<const MemberId> ids) const {
    std::vector<MemberId> wanted;
    // Skips the object itself, ids at hand, ids already found unopenable and repeats, so open
    // tries each id once.
    for (const MemberId& id : ids)
        if (id != cell_.memberId() && !find(id) && std::ranges::find(unopenable_, id) == unopenable_.end() &&
            std::ranges::find(wanted, id) == wanted.end())
            wanted.push_back(id);
    return wanted;
}

void MemberCells::open(std::span<const MemberId> ids) {
    for (const MemberId& id : ids) {
        if (auto opened = cell_.openMember(id)) held_.push_back(std::move(opened));
        else unopenable_.push_back(id);
    }
}

SignalCell* MemberCells::find(const MemberId& id) const {
    if (SignalCell* inMemory = cell_.memberInMemory(id)) return inMemory;
    const auto held = std::ranges::find_if(held_, [&](const auto& cell) { return cell->memberId() == id; });
    return held == held_.end() ? nullptr : held->get();
}

}  // namespace win::sync
