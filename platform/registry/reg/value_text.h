// Value types and data as the reg tool shows them and takes them on its command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/registry.h"

namespace reg {

std::u16string typeName(DWORD type);
std::optional<DWORD> parseTypeName(std::u16string_view name);

// Data as "reg query" prints it.
std::u16string displayData(DWORD type, const std::vector<BYTE>& data);

// Data from "reg add /d": strings get their terminator, REG_MULTI_SZ items are split at `separator`,
// numbers are decimal or 0x hexadecimal, binary data is hexadecimal digits. nullopt when malformed.
std::optional<std::vector<BYTE>> parseData(DWORD type, std::u16string_view text, std::u16string_view separator);

// The little-endian number in the first four bytes (fewer bytes count as zeros).
DWORD dwordOf(const std::vector<BYTE>& data);

std::vector<BYTE> utf16Bytes(std::u16string_view text);
std::u16string textOf(const std::vector<BYTE>& data);  // the UTF-16 units of data, all of them

}  // namespace reg
