#include "Trace.h"

#include <cstdio>

namespace datasvc {

std::string hrText(HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, " hr = [0x%08x]", static_cast<unsigned>(hr));
    return text;
}

}  // namespace datasvc
