#include <cstdio>
#include <cstring>
#include <string>

#include "win/text.h"

namespace win {
namespace {

enum class Size { Default, Char, Short, Long, LongLong, Pointer, Wide, Narrow };

struct Spec {
    std::string flags;  // any of "-+ #0"
    int width = 0;
    int precision = -1;
    Size size = Size::Default;
    bool leftAlign() const { return flags.find('-') != std::string::npos; }
    bool zeroPad() const { return flags.find('0') != std::string::npos && !leftAlign(); }
};

// The text of one item in the output's width.
template <class Char>
std::basic_string<Char> fromNarrow(std::string_view text) {
    if constexpr (std::is_same_v<Char, char>) return std::string(text);
    else return toUtf16(text);
}
template <class Char>
std::basic_string<Char> fromWide(std::u16string_view text) {
    if constexpr (std::is_same_v<Char, char>) return toUtf8(text);
    else return std::u16string(text);
}
// ASCII only (numbers): widened code unit by code unit.
template <class Char>
std::basic_string<Char> fromAscii(const std::string& text) {
    return std::basic_string<Char>(text.begin(), text.end());
}

// Walks a Windows-convention format and appends each item to the output.
template <class Char>
class Formatter {
public:
    Formatter(const Char* format, va_list args) : format_(format) { va_copy(args_, args); }
    ~Formatter() { va_end(args_); }

    std::basic_string<Char> run() {
        if (!format_) return out_;
        for (const Char* p = format_; *p;) {
            if (*p != '%') {
                out_ += *p++;
                continue;
            }
            const Char* start = p++;
            if (*p == '%') {
                out_ += *p++;
                continue;
            }
            Spec spec;
            p = parseSpec(p, spec);
            if (!*p) {
                out_.append(start, p);  // an incomplete item at the end stays as written
                break;
            }
            if (!convert(static_cast<char16_t>(*p), spec)) out_.append(start, p + 1);
            ++p;
        }
        return out_;
    }

private:
    const Char* parseSpec(const Char* p, Spec& spec) {
        while (*p && *p < 0x80 && std::strchr("-+ #0", static_cast<char>(*p))) spec.flags += static_cast<char>(*p++);
        if (*p == '*') {
            int width = va_arg(args_, int);
            if (width < 0) {
                spec.flags += '-';
                width = -width;
            }
            spec.width = width;
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            spec.precision = 0;
            if (*p == '*') {
                int precision = va_arg(args_, int);
                spec.precision = precision < 0 ? -1 : precision;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') spec.precision = spec.precision * 10 + (*p++ - '0');
            }
        }
        switch (*p) {
        case 'h':
            spec.size = p[1] == 'h' ? Size::Char : Size::Short;
            p += p[1] == 'h' ? 2 : 1;
            break;
        case 'l':
            spec.size = p[1] == 'l' ? Size::LongLong : Size::Long;
            p += p[1] == 'l' ? 2 : 1;
            break;
        case 'w': spec.size = Size::Wide, ++p; break;
        case 'L': spec.size = Size::LongLong, ++p; break;
        case 'j': spec.size = Size::LongLong, ++p; break;
        case 'z':
        case 't': spec.size = Size::Pointer, ++p; break;
        case 'I':
            if (p[1] == '6' && p[2] == '4') spec.size = Size::LongLong, p += 3;
            else if (p[1] == '3' && p[2] == '2') spec.size = Size::Long, p += 3;
            else spec.size = Size::Pointer, ++p;
            break;
        default: break;
        }
        return p;
    }

    bool convert(char16_t conversion, const Spec& spec) {
        switch (conversion) {
        case 'd':
        case 'i': return number(spec, conversion, true);
        case 'u':
        case 'o':
        case 'x':
        case 'X': return number(spec, conversion, false);
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': return floating(spec, conversion);
        case 'c':
        case 'C': return character(spec, isWideItem(conversion == 'c', spec));
        case 's':
        case 'S': return string(spec, isWideItem(conversion == 's', spec));
        case 'Z': return countedString(spec, spec.size == Size::Wide);
        case 'p': return pointer(spec);
        case 'n':
            (void)va_arg(args_, void*);  // writing the count through a pointer is not supported
            return true;
        default: return false;
        }
    }

    // "%s"/"%c" take the format's own width, "%S"/"%C" the other; 'h' forces narrow, 'l'/'w' wide.
    static bool isWideItem(bool ownWidth, const Spec& spec) {
        if (spec.size == Size::Short) return false;
        if (spec.size == Size::Long || spec.size == Size::Wide) return true;
        bool formatIsWide = !std::is_same_v<Char, char>;
        return ownWidth ? formatIsWide : !formatIsWide;
    }

    void pad(std::basic_string<Char> text, const Spec& spec, Char fill = ' ') {
        size_t width = static_cast<size_t>(spec.width);
        if (text.size() >= width) {
            out_ += text;
        } else if (spec.leftAlign()) {
            out_ += text;
            out_.append(width - text.size(), ' ');
        } else {
            out_.append(width - text.size(), fill);
            out_ += text;
        }
    }

    // One number printed by the C library from a narrow format string of its own, sized to fit.
    template <class Value>
    static std::string printed(const std::string& specText, Value value) {
        int n = std::snprintf(nullptr, 0, specText.c_str(), value);
        if (n < 0) return {};
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(text.data(), text.size(), specText.c_str(), value);
        text.resize(static_cast<size_t>(n));
        return text;
    }

    static std::string narrowSpec(const Spec& spec, const char* length, char16_t conversion) {
        std::string s(1, '%');
        s += spec.flags;
        if (spec.width) s += std::to_string(spec.width);
        if (spec.precision >= 0) s.append(1, '.').append(std::to_string(spec.precision));
        s += length;
        s += static_cast<char>(conversion);
        return s;
    }

    bool number(const Spec& spec, char16_t conversion, bool isSigned) {
        long long value;
        switch (spec.size) {
        case Size::LongLong:
        case Size::Pointer: value = va_arg(args_, long long); break;
        default: {
            int raw = va_arg(args_, int);
            if (spec.size == Size::Char) value = isSigned ? static_cast<signed char>(raw) : static_cast<unsigned char>(raw);
            else if (spec.size == Size::Short) value = isSigned ? static_cast<short>(raw) : static_cast<unsigned short>(raw);
            else value = isSigned ? raw : static_cast<long long>(static_cast<unsigned>(raw));
        }
        }
        out_ += fromAscii<Char>(printed(narrowSpec(spec, "ll", conversion), value));
        return true;
    }

    bool floating(const Spec& spec, char16_t conversion) {
        double value = va_arg(args_, double);
        out_ += fromAscii<Char>(printed(narrowSpec(spec, "", conversion), value));
        return true;
    }

    bool character(const Spec& spec, bool wide) {
        int raw = va_arg(args_, int);
        std::basic_string<Char> text = wide ? fromWide<Char>(std::u16string(1, static_cast<char16_t>(raw)))
                                            : fromNarrow<Char>(std::string(1, static_cast<char>(raw)));
        pad(text, spec);
        return true;
    }

    bool string(const Spec& spec, bool wide) {
        const void* pointer = va_arg(args_, const void*);
        std::basic_string<Char> text;
        if (!pointer) {
            text = fromAscii<Char>("(null)");
            if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) text.resize(spec.precision);
        } else if (wide) {
            auto source = static_cast<const char16_t*>(pointer);
            size_t n = 0;
            while ((spec.precision < 0 || n < static_cast<size_t>(spec.precision)) && source[n]) ++n;
            text = fromWide<Char>(std::u16string_view(source, n));
        } else {
            auto source = static_cast<const char*>(pointer);
            size_t n = spec.precision < 0 ? std::strlen(source) : strnlen(source, static_cast<size_t>(spec.precision));
            text = fromNarrow<Char>(std::string_view(source, n));
        }
        pad(text, spec, spec.zeroPad() ? '0' : ' ');
        return true;
    }

    // "%Z"/"%wZ": a counted string {USHORT Length in bytes, USHORT MaximumLength, Buffer}, narrow or wide.
    bool countedString(const Spec& spec, bool wide) {
        struct Counted {
            uint16_t length;
            uint16_t maximumLength;
            const void* buffer;
        };
        auto counted = va_arg(args_, const Counted*);
        std::basic_string<Char> text;
        if (!counted || !counted->buffer) text = fromAscii<Char>("(null)");
        else if (wide) text = fromWide<Char>(std::u16string_view(static_cast<const char16_t*>(counted->buffer), counted->length / 2));
        else text = fromNarrow<Char>(std::string_view(static_cast<const char*>(counted->buffer), counted->length));
        if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) text.resize(spec.precision);
        pad(text, spec);
        return true;
    }

    bool pointer(const Spec& spec) {
        const void* value = va_arg(args_, const void*);
        char text[32];
        std::snprintf(text, sizeof text, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)));
        pad(fromAscii<Char>(text), spec);
        return true;
    }

    const Char* format_;
    va_list args_;
    std::basic_string<Char> out_;
};

}  // namespace

std::u16string formatV(const WCHAR* format, va_list args) { return Formatter<char16_t>(format, args).run(); }
std::string formatV(const char* format, va_list args) { return Formatter<char>(format, args).run(); }

std::u16string format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    auto text = formatV(format, args);
    va_end(args);
    return text;
}

std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto text = formatV(format, args);
    va_end(args);
    return text;
}

}  // namespace win
