// The setup library's debug traces: lines for the debugger output, or for a sink that a test sets.
#pragma once

#include <functional>
#include <string_view>

using TraceSink = std::function<void(std::string_view)>;

// Replaces where the traces go; an empty sink restores the debugger output.
void SetTraceSink(TraceSink sink);

void Trace(std::string_view text);
