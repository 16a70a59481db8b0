// Coloured status lines in a rich-text status box, copied into the run log.
#pragma once

#include <string>

class QTextEdit;

namespace RTBHelpers {

// Colours in the 0x00BBGGRR form.
constexpr long kBlue = 0xFF0000;   // progress
constexpr long kRed = 255;         // failure (logged as ERROR)
constexpr long kOrange = 33023;    // warning (logged as Warning)

// Appends the text in the colour to the box (when there is one) and logs it; a trailing CR LF ends the
// line in the box and is removed from the caller's text.
void appendColoredText(QTextEdit* box, std::string& text, long colour = 0);

}  // namespace RTBHelpers
