// Command lines: the C runtime's splitting rules, their inverse, and this process's own command line.
#include <fstream>
#include <iterator>

#include "win/files.h"
#include "win/process.h"
#include "win/text.h"

namespace win {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program name: quotes toggle quoting and are dropped, a blank outside quotes ends it; no escapes.
size_t splitProgramName(std::u16string_view line, std::u16string& name) {
    bool quoted = false;
    size_t i = 0;
    for (; i < line.size() && (quoted || !isBlank(line[i])); ++i) {
        if (line[i] == u'"')
            quoted = !quoted;
        else
            name.push_back(line[i]);
    }
    return i;
}

}  // namespace

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> arguments;
    if (line.empty()) return arguments;
    arguments.emplace_back();
    size_t i = splitProgramName(line, arguments.back());

    for (;;) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::u16string argument;
        bool quoted = false;
        for (;;) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') ++i, ++backslashes;
            bool literal = true;
            if (i < line.size() && line[i] == u'"') {
                if (backslashes % 2 == 0) {
                    if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                        ++i;  // "" inside quotes: one literal quote
                    } else {
                        literal = false;
                        quoted = !quoted;
                    }
                }
                backslashes /= 2;
            }
            argument.append(backslashes, u'\\');
            if (i >= line.size() || (!quoted && isBlank(line[i]))) break;
            if (literal) argument.push_back(line[i]);
            ++i;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::u16string joinCommandLine(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    for (size_t n = 0; n < arguments.size(); ++n) {
        const std::u16string& argument = arguments[n];
        if (n > 0) line.push_back(u' ');
        if (n == 0) {
            bool needsQuotes = argument.empty() || argument.find_first_of(u" \t") != std::u16string::npos;
            line += needsQuotes ? u"\"" + argument + u"\"" : argument;
            continue;
        }
        if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
            line += argument;
            continue;
        }
        line.push_back(u'"');
        for (size_t i = 0;; ++i) {
            size_t backslashes = 0;
            while (i < argument.size() && argument[i] == u'\\') ++i, ++backslashes;
            if (i == argument.size()) {
                line.append(backslashes * 2, u'\\');  // doubled so the closing quote stays a quote
                break;
            }
            if (argument[i] == u'"') {
                line.append(backslashes * 2 + 1, u'\\');
            } else {
                line.append(backslashes, u'\\');
            }
            line.push_back(argument[i]);
        }
        line.push_back(u'"');
    }
    return line;
}

namespace {

std::u16string ownCommandLine() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::u16string> arguments;
    for (size_t start = 0; start < raw.size();) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        arguments.push_back(toUtf16(std::string_view(raw).substr(start, end - start)));
        start = end + 1;
    }
    // A program started from the host names itself by a host path: show it as a Windows path.
    if (!arguments.empty() && arguments[0].find(u'/') != std::u16string::npos)
        arguments[0] = windowsPath(std::filesystem::absolute(toUtf8(arguments[0])));
    return joinCommandLine(arguments);
}

}  // namespace
}  // namespace win

LPWSTR GetCommandLineW() {
    static std::u16string line = win::ownCommandLine();
    return line.data();
}

LPSTR GetCommandLineA() {
    static std::string line = win::toUtf8(GetCommandLineW());
    return line.data();
}
