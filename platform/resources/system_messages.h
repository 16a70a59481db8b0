// The system message table: Windows' texts of the Win32 errors and HRESULTs the kit reports.
#pragma once

#include <optional>
#include <string_view>

#include "win/base.h"

namespace win::rsrc {

// An HRESULT of FACILITY_WIN32 finds its Win32 error's text.
std::optional<std::u16string_view> systemMessage(DWORD messageId);

}  // namespace win::rsrc
