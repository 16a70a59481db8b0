// Expansion of message texts: inserts (%1 .. %99 with !printf format!), escapes and line width.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "win/base.h"

namespace win::rsrc {

struct MessageArguments {
    std::span<const DWORD_PTR> values;  // an insert beyond them is left as written
    bool narrowCall;                    // FormatMessageA: "!s!" is a narrow string, "!S!" a wide one
};

// The number of argument slots the text's inserts use (the highest one, counting '*' width and precision).
size_t argumentSlotsUsed(std::u16string_view text);

// arguments null: inserts are copied as written (FORMAT_MESSAGE_IGNORE_INSERTS).
// widthFlags: 0 keeps the text's line breaks; 0xFF turns them into spaces; 1..254 also wraps lines at that width.
std::u16string expandMessage(std::u16string_view text, const MessageArguments* arguments, DWORD widthFlags);

}  // namespace win::rsrc
