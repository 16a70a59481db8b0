// The system's text for a Win32 error, as the command-line tools print it.
#pragma once

#include <string>

#include "win/base.h"

// The message without its line end; empty when the system has none.
std::string systemMessage(DWORD error);
