// Window and text utilities: the message pump, number texts and texts fitted to a width.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "win/base.h"

// The width of a text as the output device measures it.
using TextExtent = std::function<int(std::u16string_view)>;

// Removes and dispatches every message waiting in the calling thread's queue; a quit message is posted
// again with its exit code and ends the pump.
void PumpMessages();

// The value in decimal; with grouping a "," before every group of three digits from the right.
std::u16string NumberToText(LONG value, bool grouping = true);

// The path unchanged when it fits; else its head (the first two characters, or a UNC path's server and
// share) + "\..." + the shortest tail that starts at a backslash, the last component's; the last
// component alone when that does not fit.
std::u16string FitPathToWidth(std::u16string_view path, int width, const TextExtent& extent);

// The text cut from the end until it fits together with "... ", which is appended; empty when not even
// "... " fits; unchanged when it fits as it is.
std::u16string FitTextToWidth(std::u16string_view text, int width, const TextExtent& extent);
