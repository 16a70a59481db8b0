// Test switches of the NDIS layer.
#include <atomic>
#include <cstdlib>

#include "ndis_internal.h"

namespace win::ndis {
namespace {

std::atomic<bool> pendingEverywhere{false};
std::atomic<UINT> lookahead{0};
std::atomic<unsigned> shortenedRequests{0};
std::atomic<unsigned> failedBufferQueries{0};
std::atomic<unsigned> failedPacketAllocations{0};

bool takeOne(std::atomic<unsigned>& counter) {
    unsigned value = counter.load();
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {}
    return value > 0;
}

}  // namespace

void setForcePending(bool on) { pendingEverywhere = on; }
void setLookaheadPath(UINT lookaheadSize) { lookahead = lookaheadSize; }
void shortenNextRequests(unsigned count) { shortenedRequests = count; }
void failNextBufferQueries(unsigned count) { failedBufferQueries = count; }
void failNextPacketAllocations(unsigned count) { failedPacketAllocations = count; }

void readSwitchesFromEnvironment() {
    if (const char* value = std::getenv("ORVIK_NDIS_FORCE_PENDING")) pendingEverywhere = std::atoi(value) != 0;
    if (const char* value = std::getenv("ORVIK_NDIS_LOOKAHEAD")) lookahead = UINT(std::strtoul(value, nullptr, 10));
}

bool forcePending() { return pendingEverywhere; }
UINT lookaheadSize() { return lookahead; }
bool takeShortenedRequest() { return takeOne(shortenedRequests); }
bool takeBufferQueryFailure() { return takeOne(failedBufferQueries); }
bool takePacketAllocationFailure() { return takeOne(failedPacketAllocations); }

}  // namespace win::ndis
