// reg delete KEY [/v NAME | /ve | /va] [/f]
#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "key_contents.h"
#include "key_name.h"

namespace reg {
namespace {

constexpr std::u16string_view command = u"DELETE";

// All values are read first and then deleted by name; the first failure stops the loop and is
// reported.
int deleteAllValues(HKEY key) {
    std::vector<ValueEntry> values;
    if (LONG error = readValues(key, values)) return failed(error);
    for (const ValueEntry& value : values)
        if (LONG error = RegDeleteValueW(key, value.name.c_str())) return failed(error);
    return succeeded();
}

}  // namespace

int deleteCommand(const std::vector<std::u16string>& args) {
    auto parsed = Arguments::parse(args, {u"ve", u"va", u"f"}, {u"v"});
    // At most one of /v, /ve and /va may be given.
    if (!parsed || parsed->positional().size() != 1 ||
        int(parsed->has(u"v")) + int(parsed->has(u"ve")) + int(parsed->has(u"va")) > 1)
        return invalidSyntax(command);
    auto key = parseKeyName(parsed->positional()[0]);
    if (!key || key->path.empty()) return invalidKeyName(command);
    bool force = parsed->has(u"f");

    // With no value option the whole key is deleted, subkeys included.
    if (!parsed->has(u"v") && !parsed->has(u"ve") && !parsed->has(u"va")) {
        OpenedKey exists;
        // Opening first makes a missing key fail before the prompt; the handle is closed before
        // the tree is deleted.
        if (LONG error = exists.open(key->root, key->path, KEY_READ)) return failed(error);
        exists.close();
        if (!force && !confirm(u"Permanently delete the registry key " + key->display() + u" (Yes/No)?"))
            return cancelled();
        if (LONG error = RegDeleteTreeW(key->root, key->path.c_str())) return failed(error);
        return succeeded();
    }

    OpenedKey opened;
    // Deleting values needs both query and set rights on the key.
    if (LONG error = opened.open(key->root, key->path, KEY_READ | KEY_SET_VALUE)) return failed(error);
    if (parsed->has(u"va")) {
        if (!force && !confirm(u"Delete all values under the registry key " + key->display() + u" (Yes/No)?"))
            return cancelled();
        return deleteAllValues(opened.get());
    }
    std::u16string name = parsed->value(u"v").value_or(u"");
    ValueEntry existing;
    // A missing value fails before anything is asked.
    if (LONG error = readValue(opened.get(), name, existing)) return failed(error);
    // The empty name from /ve is shown as "(Default)".
    if (!force && !confirm(u"Delete the registry value " + (name.empty() ? std::u16string(u"(Default)") : name) +
                           u" (Yes/No)?"))
        return cancelled();
    if (LONG error = RegDeleteValueW(opened.get(), name.c_str())) return failed(error);
    return succeeded();
}

}  // namespace reg
