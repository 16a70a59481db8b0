// DataSvc's command-line switches.
#pragma once

#include <string_view>

namespace datasvc {

enum class Switch { none, regServer, unregServer, service };

// The position just after the first character of text found in characters, or npos.
size_t FindOneOf(std::u16string_view text, std::u16string_view characters);

// The switch of a whole command line: after each '-' or '/' following the program's own path, the rest
// of the line is compared, without regard to case, with "UnregServer", "RegServer" and "Service"; so a
// switch counts only as the last word.
Switch parseSwitch(std::u16string_view commandLine);

// The command line without the program's own path (quoted or up to the first blank) and the blanks
// after it.
std::u16string_view argumentsOf(std::u16string_view commandLine);

}  // namespace datasvc
