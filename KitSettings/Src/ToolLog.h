// The settings tool's log: a failure that ends the program before its window can tell anyone goes to standard
// error and, as an error event of the source "KitSettings", to the machine's Application event log.
#pragma once

#include <string>

namespace ToolLog {

constexpr const char16_t* kEventSource = u"KitSettings";

// Reports the failure in both places; an event log that cannot be written leaves standard error alone to say it.
void reportFailure(const std::string& text);

}  // namespace ToolLog
