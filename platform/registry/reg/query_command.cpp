// reg query KEY [/v NAME | /ve] [/s]
#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "key_contents.h"
#include "key_name.h"
#include "value_text.h"

namespace reg {
namespace {

constexpr std::u16string_view command = u"QUERY";
constexpr std::u16string_view defaultName = u"(Default)";

// Each value prints as four spaces, its name or "(Default)" for the empty name, its type name and
// its shown data, with four spaces between them.
void printValue(const ValueEntry& value) {
    printLine(u"    " + (value.name.empty() ? std::u16string(defaultName) : value.name) + u"    " +
              typeName(value.type) + u"    " + displayData(value.type, value.data));
}

int printOneValue(const KeyName& key, HKEY opened, const std::u16string& name) {
    ValueEntry value;
    LONG error = readValue(opened, name, value);
    // Only a missing default value is reported as unset and succeeds; a missing named value goes
    // to failed like any other error.
    if (error == ERROR_FILE_NOT_FOUND && name.empty()) {
        printLine(u"");
        printLine(key.display());
        printLine(u"    " + std::u16string(defaultName) + u"    REG_SZ    (value not set)");
        printLine(u"");
        return 0;
    }
    if (error) return failed(error);
    printLine(u"");
    printLine(key.display());
    printValue(value);
    printLine(u"");
    return 0;
}

// Prints depth first: a key's path, its values and a blank line, then each subkey's whole tree. It
// returns the first Win32 error rather than printing it, so queryCommand reports a failure once,
// after whatever was already printed.
LONG printTree(const KeyName& key, HKEY opened) {
    std::vector<ValueEntry> values;
    std::vector<std::u16string> subKeys;
    if (LONG error = readValues(opened, values)) return error;
    if (LONG error = readSubKeys(opened, subKeys)) return error;
    printLine(key.display());
    for (const ValueEntry& value : values) printValue(value);
    printLine(u"");
    for (const std::u16string& name : subKeys) {
        OpenedKey child;
        if (LONG error = child.open(opened, name, KEY_READ)) return error;
        if (LONG error = printTree(key.child(name), child.get())) return error;
    }
    return ERROR_SUCCESS;
}

int printKey(const KeyName& key, HKEY opened) {
    std::vector<ValueEntry> values;
    std::vector<std::u16string> subKeys;
    if (LONG error = readValues(opened, values)) return failed(error);
    if (LONG error = readSubKeys(opened, subKeys)) return failed(error);
    printLine(u"");
    printLine(key.display());
    for (const ValueEntry& value : values) printValue(value);
    // The blank line after the values appears only when there are any; subkeys are then listed by
    // full path, one per line.
    if (!values.empty()) printLine(u"");
    for (const std::u16string& name : subKeys) printLine(key.child(name).display());
    return 0;
}

}  // namespace

int queryCommand(const std::vector<std::u16string>& args) {
    auto parsed = Arguments::parse(args, {u"ve", u"s"}, {u"v"});
    // Exactly one key argument is taken, and /v NAME with /ve together is refused.
    if (!parsed || parsed->positional().size() != 1 || (parsed->has(u"v") && parsed->has(u"ve")))
        return invalidSyntax(command);
    auto key = parseKeyName(parsed->positional()[0]);
    if (!key) return invalidKeyName(command);
    OpenedKey opened;
    if (LONG error = opened.open(key->root, key->path, KEY_READ)) return failed(error);
    if (parsed->has(u"v") || parsed->has(u"ve"))
        return printOneValue(*key, opened.get(), parsed->value(u"v").value_or(u""));
    if (parsed->has(u"s")) {
        printLine(u"");
        LONG error = printTree(*key, opened.get());
        return error ? failed(error) : 0;
    }
    return printKey(*key, opened.get());
}

}  // namespace reg
