#include "DebugTrace.h"

#include <string>

#include "win/base.h"

namespace {

TraceSink& sink() {
    static TraceSink current;
    return current;
}

}  // namespace

void SetTraceSink(TraceSink replacement) { sink() = std::move(replacement); }

void Trace(std::string_view text) {
    if (sink()) return sink()(text);
    OutputDebugStringA(std::string(text).c_str());
}
