// What the reg tool prints and asks.
#pragma once

#include <string>
#include <string_view>

#include "win/base.h"

namespace reg {

void printLine(std::u16string_view text);
void printError(std::u16string_view text);

// Asks a Yes/No question on the console; anything but an answer starting with 'y' is No.
bool confirm(std::u16string_view question);

// The tool's messages; each returns the exit code that goes with it.
int succeeded();
int cancelled();
int invalidSyntax(std::u16string_view command);
int invalidKeyName(std::u16string_view command);
int failed(LONG error);

}  // namespace reg
