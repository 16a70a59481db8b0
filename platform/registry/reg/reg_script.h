// The registry script format (.reg): "Windows Registry Editor Version 5.00", [key] sections and
// "name"=value lines with string, dword: and hex(N): data.
#pragma once

#include <string>
#include <string_view>

#include "key_name.h"

namespace reg {

// The script of `key` and everything below it; a Win32 error on failure.
LONG exportScript(const KeyName& key, std::u16string& script);

// Applies a script: creates keys, sets values, and deletes [-key] sections and "name"=- values.
// ERROR_BAD_FORMAT when the text is not a registry script.
LONG importScript(std::u16string_view script);

// Script files are UTF-16LE with a byte order mark; UTF-8 files are read too.
std::string encodeScriptFile(std::u16string_view script);
std::u16string decodeScriptFile(const std::string& bytes);

}  // namespace reg
