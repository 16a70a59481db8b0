// Message texts of events, from their sources' message files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/base.h"

namespace win::evt {

std::optional<std::u16string> messageText(std::u16string_view log, std::u16string_view source, DWORD eventId,
                                          const std::vector<std::u16string>& strings);

}  // namespace win::evt
