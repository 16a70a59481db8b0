#include "refresh_gate.h"

namespace msgagent {

bool RefreshGate::Due(bool stale) {
    if (requests_.Current() == decidedRequest_) return false;
    decidedRequest_ = requests_.Current();
    return Expired(stale);
}

}  // namespace msgagent
