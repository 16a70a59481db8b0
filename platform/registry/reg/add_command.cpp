// reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "key_contents.h"
#include "key_name.h"
#include "value_text.h"

namespace reg {
namespace {
constexpr std::u16string_view command = u"ADD";
}

int addCommand(const std::vector<std::u16string>& args) {
    auto parsed = Arguments::parse(args, {u"ve", u"f"}, {u"v", u"t", u"s", u"d"});
    // /v and /ve both name the value, so giving both is a syntax error.
    if (!parsed || parsed->positional().size() != 1 || (parsed->has(u"v") && parsed->has(u"ve")))
        return invalidSyntax(command);
    auto key = parseKeyName(parsed->positional()[0]);
    // A root alone, with no path below it, is rejected.
    if (!key || key->path.empty()) return invalidKeyName(command);

    // Without any of these options only the key is created.
    bool setsValue = parsed->has(u"v") || parsed->has(u"ve") || parsed->has(u"t") || parsed->has(u"d");
    // The type defaults to REG_SZ. /s is accepted only with REG_MULTI_SZ, and its default
    // separator is the two characters backslash and zero.
    std::optional<DWORD> type = parseTypeName(parsed->value(u"t").value_or(u"REG_SZ"));
    std::u16string separator = parsed->value(u"s").value_or(u"\\0");
    if (!type || separator.empty() || (parsed->has(u"s") && *type != REG_MULTI_SZ)) return invalidSyntax(command);
    // Data is parsed before the key is created, so bad data leaves the registry unchanged.
    auto data = parseData(*type, parsed->value(u"d").value_or(u""), separator);
    if (!data) return invalidSyntax(command);

    OpenedKey opened;
    if (LONG error = opened.create(key->root, key->path)) return failed(error);
    if (!setsValue) return succeeded();

    // /ve leaves the name empty, which selects the key's default value.
    std::u16string name = parsed->value(u"v").value_or(u"");
    ValueEntry existing;
    // Without /f an existing value prompts first; a failed read counts as no value and writes
    // without asking.
    if (!parsed->has(u"f") && readValue(opened.get(), name, existing) == ERROR_SUCCESS &&
        !confirm(u"Value " + name + u" exists, overwrite(Yes/No)?"))
        return cancelled();
    if (LONG error = RegSetValueExW(opened.get(), name.c_str(), 0, *type, data->data(), static_cast<DWORD>(data->size())))
        return failed(error);
    return succeeded();
}

}  // namespace reg
