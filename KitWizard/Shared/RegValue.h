// A registry value as the kit's tools pass it around: nothing (Empty), text, a 32-bit integer or bytes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

using RegBytes = std::vector<uint8_t>;
using RegValue = std::variant<std::monostate, std::string, int32_t, RegBytes>;

// Empty and bytes give "", an integer its decimal text.
std::string regText(const RegValue& value);
// Empty, bytes and a text that is not a number give 0; a text gives its leading decimal number.
int32_t regLong(const RegValue& value);
