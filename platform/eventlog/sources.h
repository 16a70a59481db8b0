// Event sources and logs as registered under HKLM\SYSTEM\CurrentControlSet\Services\EventLog.
#pragma once

#include <string>
#include <vector>

namespace win::evt {

// The log whose key has a subkey for the source; "Application" when none has.
std::u16string logOfSource(std::u16string_view source);

// The log a name opens: a registered log in its registered spelling; "Application" for an unknown name.
std::u16string logNamed(std::u16string_view name);

// The source's message files ("EventMessageFile", expanded, split at ';'); empty when it has none.
std::vector<std::u16string> eventMessageFiles(std::u16string_view log, std::u16string_view source);

}  // namespace win::evt
