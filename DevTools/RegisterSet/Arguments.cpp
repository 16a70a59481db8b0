#include "Arguments.h"

#include "win/files.h"

namespace {

bool holdsPathText(std::u16string_view path) {
    for (char16_t c : path)
        if (c < 0x20 || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == u'*' || c == u'?') return false;
    return !path.empty();
}

std::optional<std::u16string> pathArgument(std::u16string argument) {
    if (argument.ends_with(u'"')) argument.back() = u'\\';
    if (!holdsPathText(argument)) return std::nullopt;
    return argument;
}

}  // namespace

std::optional<RegisterSetArguments> ParseArguments(const std::vector<std::u16string>& arguments) {
    if (arguments.size() != 2) return std::nullopt;
    auto setup = pathArgument(arguments[0]);
    auto server = pathArgument(arguments[1]);
    if (!setup || !server) return std::nullopt;
    return RegisterSetArguments{*setup, *server};
}

bool NamesFolder(const std::u16string& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
