// OLE DB connection strings: "key=value;key=value", keys case-insensitive, values optionally quoted.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace win::ado {

// Keys come back lower-cased; a later duplicate wins. Throws Error for a malformed string.
std::map<std::u16string, std::u16string> parseConnectionString(std::u16string_view text);

}  // namespace win::ado
