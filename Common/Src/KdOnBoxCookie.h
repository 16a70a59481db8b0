// The on-box cookie's value: a machine setting, the file <machine root>/quenta/onbox.cookie (16 bytes,
// owned by root or this account and readable by its owner only). There is no built-in value.
#pragma once

#include <array>

#include "win/base.h"

using KdOnBoxCookie = std::array<BYTE, 16>;

// E_ACCESSDENIED when the setting is missing, of another size, or readable by others.
HRESULT ReadOnBoxCookie(KdOnBoxCookie& cookie);
