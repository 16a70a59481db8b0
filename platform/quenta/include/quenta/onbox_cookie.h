// The on-box cookie: 16 secret bytes that a caller writes into a named section to prove to the gateway that
// it runs on this machine. The value is a setting: <machine root>/quenta/onbox.cookie, readable by its owner
// only, made with random bytes at installation.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "win/base.h"

namespace quenta {

using OnBoxCookie = std::array<BYTE, 16>;

std::filesystem::path onBoxCookiePath();
std::optional<OnBoxCookie> readOnBoxCookie();
// Writes a random cookie when there is none; false when it cannot.
bool ensureOnBoxCookie();

// Compares all n bytes whatever they hold, so the time taken tells nothing of where they differ.
bool equalInConstantTime(const BYTE* a, const BYTE* b, size_t n);

// S_OK when the named section holds the cookie; E_ACCESSDENIED when it holds another, when it cannot be
// opened, or when there is no cookie setting.
HRESULT checkCookieSection(std::u16string_view sectionName);

}  // namespace quenta
