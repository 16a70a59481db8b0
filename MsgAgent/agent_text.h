// Text helpers of the agent: DataSvc's wide text as the narrow fields the MIB serves, and the form of its
// error lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "win/base.h"

namespace msgagent {

// The text in the narrow code page (UTF-8), cut to at most maxBytes without splitting a character.
std::string NarrowField(std::u16string_view text, size_t maxBytes);

// "<text> hr = [0x%08x]": an error line with the failing result.
std::string WithHr(std::string_view text, HRESULT hr);

}  // namespace msgagent
