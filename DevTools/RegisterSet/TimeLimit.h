// How long one registration may take before it is ended and counted as failed.
#pragma once

#include <chrono>

constexpr const char16_t* kRegisterSetKey = u"SOFTWARE\\Tolvex Systems, Inc.\\RegisterSet";
constexpr const char16_t* kTimeLimitValue = u"RegistrationTimeLimit";
constexpr std::chrono::milliseconds kDefaultTimeLimit{60000};

// The limit for one library's registration entry point or one registrar's run: the value
// "RegistrationTimeLimit" (REG_DWORD, milliseconds) of HKLM\SOFTWARE\Tolvex Systems, Inc.\RegisterSet;
// 60000 ms when it is missing or 0.
std::chrono::milliseconds RegistrationTimeLimit();
