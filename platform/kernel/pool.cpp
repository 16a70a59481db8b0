// Pool memory: every block carries its tag and size; live blocks are counted per tag.
#include <cstdlib>
#include <mutex>

#include "executive.h"
#include "win/text.h"

namespace {

constexpr ULONG kLiveMagic = 0x6C6F6F50;  // "Pool"
constexpr ULONG kNoTag = 0x656E6F4E;      // "None"

struct alignas(16) BlockHeader {
    ULONG tag;
    ULONG magic;
    SIZE_T bytes;
};

struct PoolState {
    std::mutex lock;
    std::map<ULONG, win::kernel::PoolUsage> usage;
    std::map<ULONG, unsigned> failCountdown;
};
PoolState& pool() {
    static PoolState state;
    return state;
}

// True when a test asked this allocation to fail.
bool injectedFailure(PoolState& state, ULONG tag) {
    auto it = state.failCountdown.find(tag);
    if (it == state.failCountdown.end()) return false;
    if (--it->second > 0) return false;
    state.failCountdown.erase(it);
    return true;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T bytes, ULONG tag) {
    PoolState& state = pool();
    {
        std::lock_guard lock(state.lock);
        if (injectedFailure(state, tag)) return nullptr;
    }
    auto header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
    if (!header) return nullptr;
    header->tag = tag;
    header->magic = kLiveMagic;
    header->bytes = bytes;
    std::lock_guard lock(state.lock);
    auto& usage = state.usage[tag];
    ++usage.allocations;
    usage.bytes += bytes;
    return header + 1;
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T bytes) { return ExAllocatePoolWithTag(poolType, bytes, kNoTag); }

namespace {
void freeBlock(PVOID block, const ULONG* expectedTag) {
    if (!block) win::kernel::bugCheck("ExFreePool of NULL");
    auto header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != kLiveMagic) win::kernel::bugCheck("ExFreePool of a block that is not live pool");
    if (expectedTag && *expectedTag != header->tag)
        win::kernel::bugCheck("ExFreePoolWithTag: tag " + win::kernel::tagText(*expectedTag) + " for a block of tag " +
                              win::kernel::tagText(header->tag));
    PoolState& state = pool();
    {
        std::lock_guard lock(state.lock);
        auto it = state.usage.find(header->tag);
        if (--it->second.allocations == 0) state.usage.erase(it);
        else it->second.bytes -= header->bytes;
    }
    header->magic = 0;
    std::free(header);
}
}  // namespace

void ExFreePool(PVOID block) { freeBlock(block, nullptr); }
void ExFreePoolWithTag(PVOID block, ULONG tag) { freeBlock(block, &tag); }

namespace win::kernel {

std::map<std::string, PoolUsage> poolUsage() {
    PoolState& state = pool();
    std::lock_guard lock(state.lock);
    std::map<std::string, PoolUsage> usage;
    for (const auto& [tag, counts] : state.usage) usage[tagText(tag)] = counts;
    return usage;
}

std::string tagText(ULONG tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

void failPoolAllocation(ULONG tag, unsigned nth) {
    PoolState& state = pool();
    std::lock_guard lock(state.lock);
    if (nth == 0) state.failCountdown.erase(tag);
    else state.failCountdown[tag] = nth;
}

}  // namespace win::kernel
