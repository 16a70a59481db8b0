// Registry names: Windows compares key and value names by upper-casing each UTF-16 code unit.
#pragma once

#include <string>
#include <string_view>

namespace win::registry {

// The name as compared: each code unit upper-cased (the layer's simple case mapping), encoded
// as UTF-16 big-endian bytes, so that byte order is the order of Windows' comparison.
std::string foldedName(std::u16string_view name);

}  // namespace win::registry
