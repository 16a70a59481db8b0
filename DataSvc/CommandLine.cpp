#include "CommandLine.h"

#include "win/text.h"

namespace datasvc {

size_t FindOneOf(std::u16string_view text, std::u16string_view characters) {
    size_t found = text.find_first_of(characters);
    return found == std::u16string_view::npos ? found : found + 1;
}

std::u16string_view argumentsOf(std::u16string_view commandLine) {
    size_t end = 0;
    if (!commandLine.empty() && commandLine.front() == u'"') {
        end = commandLine.find(u'"', 1);
        end = end == std::u16string_view::npos ? commandLine.size() : end + 1;
    } else {
        end = commandLine.find_first_of(u" \t");
        if (end == std::u16string_view::npos) end = commandLine.size();
    }
    std::u16string_view rest = commandLine.substr(end);
    size_t start = rest.find_first_not_of(u" \t");
    return start == std::u16string_view::npos ? std::u16string_view() : rest.substr(start);
}

Switch parseSwitch(std::u16string_view commandLine) {
    std::u16string_view rest = argumentsOf(commandLine);
    for (size_t at = FindOneOf(rest, u"-/"); at != std::u16string_view::npos; at = FindOneOf(rest, u"-/")) {
        rest = rest.substr(at);
        if (win::equalNoCase(rest, u"UnregServer")) return Switch::unregServer;
        if (win::equalNoCase(rest, u"RegServer")) return Switch::regServer;
        if (win::equalNoCase(rest, u"Service")) return Switch::service;
    }
    return Switch::none;
}

}  // namespace datasvc
