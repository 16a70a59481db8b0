#include "message_budget.h"

namespace snmpsvc {

bool MessageBudget::Hold(int sock, size_t octets) {
    auto holding = holdings_.find(sock);
    // The connection's current holding is left out, so Hold replaces it. With a budget of 100, 70
    // held and 30 of it on `sock`, Hold(sock, 60) passes, and 100 is held.
    const size_t others = held_ - (holding == holdings_.end() ? 0 : holding->second);
    if (octets > budget_ - others) return false;
    held_ = others + octets;
    holdings_[sock] = octets;
    return true;
}

void MessageBudget::Release(int sock) {
    auto holding = holdings_.find(sock);
    if (holding == holdings_.end()) return;
    held_ -= holding->second;
    holdings_.erase(holding);
}

}  // namespace snmpsvc
