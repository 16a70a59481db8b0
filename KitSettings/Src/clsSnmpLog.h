// Names of the SNMP service's trace levels and outputs, as the settings window shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace clsSnmpLog {

// Kind "Level": an unknown name gives 0; kind "Output": an unknown name gives 1; other kinds give 0.
int16_t toInt(std::string_view name, std::string_view kind);
// Kind "Level": 1 to 5 by name, else "SILENT"; kind "Output": 2 and 8 by name, else "CONSOLE"; other kinds "".
std::string toString(int32_t number, std::string_view kind);

}  // namespace clsSnmpLog
