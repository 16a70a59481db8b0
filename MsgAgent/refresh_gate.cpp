#include "refresh_gate.h"

namespace msgagent {

bool RefreshGate::Due(bool stale) {
    if (requests_.Current() == decidedRequest_) return false;
    decidedRequest_ = requests_.Current();
    return stale || clock_() - lastAttempt_ > maxAge_;
}

}  // namespace msgagent
