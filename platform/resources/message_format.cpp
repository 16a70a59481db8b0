/*
 * Expands message texts. parseInsert recognises an insert number and optional printf format,
 * parseConversion splits that format into flags, width, precision, size prefix and type, and
 * formatValue turns argument slots into text. expandMessage walks the text once, copying
 * characters and expanding inserts and escapes into lines separated by hard breaks, then joins the
 * lines with CRLF and wraps each one to the requested width. argumentSlotsUsed runs the same
 * insert parser to find how many arguments a text needs.
 */
#include "message_format.h"

#include <cstdio>
#include <vector>

#include "win/resources.h"
#include "win/text.h"

namespace win::rsrc {
namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One insert: "%N" or "%N!format!", starting at text[pos] == '%'.
struct Insert {
    unsigned number = 0;
    // An insert without a "!format!" part is formatted as a string.
    std::u16string_view format = u"s";
    size_t length = 0;  // characters the insert takes in the text
};

std::optional<Insert> parseInsert(std::u16string_view text, size_t pos) {
    size_t i = pos + 1;
    // Insert numbers start at 1; a '0' or a non-digit after '%' makes it an escape, not an insert.
    if (i >= text.size() || !isDigit(text[i]) || text[i] == u'0') return std::nullopt;
    Insert insert;
    insert.number = text[i++] - u'0';
    // At most two digits are read, so "%123" is insert 12 followed by the text "3".
    if (i < text.size() && isDigit(text[i])) insert.number = insert.number * 10 + (text[i++] - u'0');
    if (i < text.size() && text[i] == u'!') {
        size_t close = text.find(u'!', i + 1);
        // With no closing '!' the default format stays and the insert ends before the '!'.
        if (close != std::u16string_view::npos) {
            insert.format = text.substr(i + 1, close - i - 1);
            i = close + 1;
        }
    }
    // Length covers '%', the digits and the whole "!...!" part; "%2!d!" gives 5.
    insert.length = i - pos;
    return insert;
}

// A parsed printf conversion of an insert's format.
struct Conversion {
    std::string flags;
    bool widthStar = false, precisionStar = false;
    int width = -1, precision = -1;
    enum { Default, Short, Long, Wide64 } size = Default;
    char type = 's';
};

Conversion parseConversion(std::u16string_view f) {
    Conversion c;
    size_t i = 0;
    while (i < f.size() && (f[i] == u'-' || f[i] == u'+' || f[i] == u' ' || f[i] == u'#' || f[i] == u'0'))
        c.flags += static_cast<char>(f[i++]);
    auto number = [&](bool& star, int& into) {
        if (i < f.size() && f[i] == u'*') {
            star = true;
            ++i;
            return;
        }
        // Digits stop being read once the value reaches 100000, which caps width and precision.
        if (i < f.size() && isDigit(f[i])) into = 0;
        while (i < f.size() && isDigit(f[i]) && into < 100000) into = into * 10 + (f[i++] - u'0');
    };
    number(c.widthStar, c.width);
    if (i < f.size() && f[i] == u'.') {
        ++i;
        // A bare '.' means precision 0.
        c.precision = 0;
        number(c.precisionStar, c.precision);
    }
    std::u16string_view rest = f.substr(i);
    auto take = [&](std::u16string_view prefix) {
        if (rest.substr(0, prefix.size()) != prefix) return false;
        rest.remove_prefix(prefix.size());
        return true;
    };
    // Longer prefixes are tried first, so "I64" is not read as "I" and "hh" not as "h".
    if (take(u"I64") || take(u"ll") || take(u"I")) c.size = Conversion::Wide64;
    else if (take(u"I32")) c.size = Conversion::Default;
    else if (take(u"hh") || take(u"h")) c.size = Conversion::Short;
    else if (take(u"l") || take(u"w")) c.size = Conversion::Long;
    // An empty remainder formats as a string.
    c.type = rest.empty() ? 's' : static_cast<char>(rest[0]);
    return c;
}

// Star values take the slots after the insert's own, so "%2!*.*d!" uses slots 1 to 3 and needs 4
// arguments.
size_t slotsOf(const Insert& insert) {
    Conversion c = parseConversion(insert.format);
    return insert.number + (c.widthStar ? 1 : 0) + (c.precisionStar ? 1 : 0);
}

std::u16string pad(std::u16string text, const Conversion& c) {
    if (c.width > 0 && text.size() < static_cast<size_t>(c.width)) {
        std::u16string fill(static_cast<size_t>(c.width) - text.size(), u' ');
        // A '-' flag pads on the right, otherwise on the left, always with spaces.
        text = c.flags.find('-') != std::string::npos ? text + fill : fill + text;
    }
    return text;
}

std::u16string formatValue(Conversion c, size_t slot, const MessageArguments& args) {
    auto value = [&](size_t index) { return args.values[index]; };
    // Star values are read as signed 32-bit from the insert's own slot onward, so the formatted
    // value comes after them.
    if (c.widthStar) c.width = static_cast<int>(static_cast<int32_t>(value(slot++)));
    if (c.precisionStar) c.precision = static_cast<int>(static_cast<int32_t>(value(slot++)));
    // A negative star width means left-justify at its absolute width.
    if (c.width < 0 && c.widthStar) {
        c.flags += '-';
        c.width = -c.width;
    }
    DWORD_PTR v = value(slot);
    switch (c.type) {
        case 's':
        case 'S': {
            // 'l' or 'w' forces a wide string and 'h' a narrow one; otherwise 's' is wide for the
            // W call and narrow for the A call, and 'S' is the reverse.
            bool wide = c.size == Conversion::Long || (c.size != Conversion::Short && ((c.type == 's') != args.narrowCall));
            std::u16string text;
            // A zero argument prints "(null)" and is not dereferenced.
            if (v == 0) text = u"(null)";
            else if (wide) text = reinterpret_cast<const char16_t*>(v);
            else text = win::toUtf16(reinterpret_cast<const char*>(v));
            // Precision cuts the converted UTF-16 text to that many units.
            if (c.precision >= 0 && text.size() > static_cast<size_t>(c.precision)) text.resize(static_cast<size_t>(c.precision));
            return pad(std::move(text), c);
        }
        case 'c':
        // Only the low 16 bits of the argument are kept.
        case 'C': return pad(std::u16string(1, static_cast<char16_t>(v)), c);
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'p': {
            char buffer[128];
            if (c.type == 'p') {
                // Pointers always print as 16 uppercase hex digits; width applies only through
                // pad.
                std::snprintf(buffer, sizeof buffer, "%016llX", static_cast<unsigned long long>(v));
                return pad(win::toUtf16(buffer), c);
            }
            std::string spec = "%";
            spec += c.flags;
            if (c.width >= 0) spec += std::to_string(c.width);
            if (c.precision >= 0) {
                spec += '.';
                spec += std::to_string(c.precision);
            }
            bool isSigned = c.type == 'd' || c.type == 'i';
            // Every integer goes to snprintf as long long; the casts below apply the argument's
            // own size first, so 'h' with 0x1FFFF and 'd' prints -1.
            spec += "ll";
            spec += c.type == 'i' ? 'd' : c.type;
            long long number;
            if (c.size == Conversion::Wide64) number = static_cast<long long>(v);
            else if (c.size == Conversion::Short) number = isSigned ? static_cast<int16_t>(v) : static_cast<uint16_t>(v);
            else number = isSigned ? static_cast<long long>(static_cast<int32_t>(v)) : static_cast<long long>(static_cast<uint32_t>(v));
            std::snprintf(buffer, sizeof buffer, spec.c_str(), number);
            // Width and flags already went into the snprintf spec, so pad is not used here.
            return win::toUtf16(buffer);
        }
        // An unknown type expands to nothing.
        default: return {};
    }
}

// Breaks one line (no hard breaks inside) into lines of at most width characters, at spaces where possible.
void wrapLine(std::u16string_view line, size_t width, std::u16string& out) {
    while (line.size() > width) {
        // Finds the last space at or before the width; a space exactly at the width means the
        // first width characters fit.
        size_t cut = line.rfind(u' ', width);
        // With no usable space the line is cut hard at width characters.
        if (cut == std::u16string_view::npos || cut == 0) {
            out += line.substr(0, width);
            line.remove_prefix(width);
        } else {
            out += line.substr(0, cut);
            // The space at the cut is dropped.
            line.remove_prefix(cut + 1);
        }
        out += u"\r\n";
    }
    out += line;
}

}  // namespace

size_t argumentSlotsUsed(std::u16string_view text) {
    size_t slots = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        if (auto insert = parseInsert(text, i)) {
            slots = std::max(slots, slotsOf(*insert));
            // Moves past the insert; the loop's increment takes the last step.
            i += insert->length - 1;
        } else {
            // Two characters are skipped in all, so "%%1" uses no slots.
            ++i;  // an escape: skip its character
        }
    }
    return slots;
}

std::u16string expandMessage(std::u16string_view text, const MessageArguments* arguments, DWORD widthFlags) {
    // Only the low byte carries the width.
    DWORD width = widthFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    std::vector<std::u16string> lines(1);  // separated by hard breaks (%n)
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        std::u16string& line = lines.back();
        if (c == u'\r' || c == u'\n') {
            // Width 0 keeps the source line breaks; any other width turns CR, LF and CRLF each
            // into one space.
            if (width == 0) {
                line += c;
            } else {
                if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
                line += u' ';
            }
            continue;
        }
        // A '%' at the very end is copied as it is.
        if (c != u'%' || i + 1 >= text.size()) {
            line += c;
            continue;
        }
        if (auto insert = parseInsert(text, i)) {
            std::u16string_view written = text.substr(i, insert->length);
            i += insert->length - 1;
            // With no arguments, or too few for this insert's slots, the insert stays as written.
            if (!arguments || slotsOf(*insert) > arguments->values.size()) line += written;
            else line += formatValue(parseConversion(insert->format), insert->number - 1, *arguments);
            continue;
        }
        char16_t escape = text[++i];
        // "%0" ends the output at that point with no line break after it.
        if (escape == u'0') break;
        switch (escape) {
            // "%n" starts a new line; the join below adds the CRLF, and wrapping treats each line
            // on its own.
            case u'n': lines.emplace_back(); break;
            case u'r': line += u'\r'; break;
            case u't': line += u'\t'; break;
            case u'b': line += u' '; break;
            default: line += escape; break;  // %% %. %! and "% "
        }
    }
    std::u16string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += u"\r\n";
        // Width 255, the full mask, joins lines without wrapping.
        if (width > 0 && width < FORMAT_MESSAGE_MAX_WIDTH_MASK) wrapLine(lines[i], width, out);
        else out += lines[i];
    }
    return out;
}

}  // namespace win::rsrc

// The W variant: "!s!" inserts read wide strings.
std::u16string win::formatMessageText(std::u16string_view text, std::span<const DWORD_PTR> arguments, DWORD widthFlags) {
    rsrc::MessageArguments args{arguments, false};
    return rsrc::expandMessage(text, &args, widthFlags);
}
