/*
 * Splits a reg key argument at its first backslash: the head must name one of five roots, by short
 * or full name in any case, and the tail, less any trailing backslashes, becomes the path.
 */
#include "key_name.h"

#include "win/text.h"

namespace reg {

std::optional<KeyName> parseKeyName(std::u16string_view text) {
    struct Root {
        std::u16string_view shortName, fullName;
        HKEY key;
    };
    const Root roots[] = {
        {u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {u"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {u"HKU", u"HKEY_USERS", HKEY_USERS},
        {u"HKCC", u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    size_t separator = text.find(u'\\');
    std::u16string_view rootText = text.substr(0, separator);
    // With no backslash the path is empty, so "hkcu" alone names the root itself, shown as
    // HKEY_CURRENT_USER.
    std::u16string_view path = separator == std::u16string_view::npos ? u"" : text.substr(separator + 1);
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    for (const Root& root : roots)
        if (win::equalNoCase(rootText, root.shortName) || win::equalNoCase(rootText, root.fullName))
            return KeyName{root.key, std::u16string(root.fullName), std::u16string(path)};
    return std::nullopt;
}

}  // namespace reg
