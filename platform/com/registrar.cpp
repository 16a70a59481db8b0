// The registrar: applies and removes registration scripts (format in win/com.h).
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "win/com.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"

namespace win::com {
namespace {

// One parsed entry: a key or a "val" value. The mode comes from a ForceRemove, NoRemove or Delete
// word before the name, hasData is set only when "= s" or "= d" follows, and only keys get
// children.
struct Node {
    enum Kind { key, value } kind = key;
    enum Mode { normal, forceRemove, noRemove, remove } mode = normal;
    std::u16string name;
    bool hasData = false;
    DWORD type = REG_SZ;
    std::u16string text;
    std::vector<Node> children;
};

// A hive handle with the entries written under it.
struct Root {
    HKEY key;
    std::vector<Node> children;
};

// Compares by folding only ASCII a–z to upper case, so "hkcr" matches "HKCR" but other letters
// must match exactly; different lengths never match.
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Recursive-descent reader over the script that applies % replacements to every word. It keeps a
// reference to the replacement list, so that list must outlive the parser.
class Parser {
public:
    Parser(std::u16string_view script, const std::vector<std::pair<std::u16string, std::u16string>>& replacements)
        : text_(script), replacements_(replacements) {}

    // Each root is an unquoted hive name followed by a braced body; an empty or all-blank script
    // succeeds with no roots.
    bool parse(std::vector<Root>& roots) {
        while (skipSpace()) {
            auto name = word();
            if (!name) return false;
            Root root{rootKey(*name), {}};
            if (!root.key || !expect(u'{') || !body(root.children)) return false;
            roots.push_back(std::move(root));
        }
        return true;
    }

private:
    struct Token {
        std::u16string text;
        bool quoted;
    };

    // A quoted or unknown hive name gives null, which parse treats as a syntax error.
    static HKEY rootKey(const Token& name) {
        if (name.quoted) return nullptr;
        const std::u16string& n = name.text;
        if (equalsIgnoringCase(n, u"HKCR") || equalsIgnoringCase(n, u"HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
        if (equalsIgnoringCase(n, u"HKLM") || equalsIgnoringCase(n, u"HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
        if (equalsIgnoringCase(n, u"HKCU") || equalsIgnoringCase(n, u"HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
        if (equalsIgnoringCase(n, u"HKU") || equalsIgnoringCase(n, u"HKEY_USERS")) return HKEY_USERS;
        return nullptr;
    }

    // Reads entries until the matching closing brace; reaching the end of the text first fails.
    // Mode words count only unquoted, so a key literally named "Delete" must be quoted.
    bool body(std::vector<Node>& nodes) {
        for (;;) {
            if (!skipSpace()) return false;
            if (peekBrace(u'}')) {
                ++pos_;
                return true;
            }
            auto first = word();
            if (!first) return false;
            Node node;
            if (!first->quoted && equalsIgnoringCase(first->text, u"val")) {
                node.kind = Node::value;
                auto name = word();
                // A value entry without "= type data" is rejected, since there would be nothing to
                // set.
                if (!name || !data(node) || !node.hasData) return false;
                node.name = name->text;
                nodes.push_back(std::move(node));
                continue;
            }
            Token name = *first;
            if (!first->quoted) {
                if (equalsIgnoringCase(first->text, u"ForceRemove")) node.mode = Node::forceRemove;
                if (equalsIgnoringCase(first->text, u"NoRemove")) node.mode = Node::noRemove;
                if (equalsIgnoringCase(first->text, u"Delete")) node.mode = Node::remove;
                if (node.mode != Node::normal) {
                    auto next = word();
                    if (!next) return false;
                    name = *next;
                }
            }
            node.name = name.text;
            if (!data(node)) return false;
            // The result is ignored here: at the end of the text peekBrace fails and the next
            // loop's skipSpace returns false.
            skipSpace();
            if (peekBrace(u'{')) {
                ++pos_;
                if (!body(node.children)) return false;
            }
            nodes.push_back(std::move(node));
        }
    }

    // Optional "= s 'text'" or "= d 'number'".
    bool data(Node& node) {
        // No '=' means no data, which is not an error. The type word must be unquoted s or d,
        // while the data word may be either form.
        skipSpace();
        if (pos_ >= text_.size() || text_[pos_] != u'=') return true;
        ++pos_;
        auto type = word();
        auto value = word();
        if (!type || !value || type->quoted) return false;
        if (equalsIgnoringCase(type->text, u"s")) {
            node.type = REG_SZ;
        } else if (equalsIgnoringCase(type->text, u"d")) {
            node.type = REG_DWORD;
        } else {
            return false;
        }
        node.hasData = true;
        node.text = value->text;
        return true;
    }

    bool expect(char16_t c) {
        // Fails at the end of the text as well as on another character.
        if (!skipSpace() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // A brace is a block delimiter when whitespace or the end follows it; "{GUID}" is a word.
    bool peekBrace(char16_t brace) const {
        // A closing brace always counts; an opening one only before whitespace or the end. So "{ "
        // opens a block, but "{abc}" is read whole as one word.
        return pos_ < text_.size() && text_[pos_] == brace &&
               (pos_ + 1 == text_.size() || isSpace(text_[pos_ + 1]) || brace == u'}');
    }

    static bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

    bool skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
        return pos_ < text_.size();
    }

    // Returns nullopt at the end of the text, on an unterminated quote or on a failed replacement.
    // Inside quotes, two quotes give one, so 'it''s' reads as it's.
    std::optional<Token> word() {
        if (!skipSpace()) return std::nullopt;
        std::u16string raw;
        bool quoted = text_[pos_] == u'\'';
        if (quoted) {
            for (++pos_;; ++pos_) {
                if (pos_ >= text_.size()) return std::nullopt;
                if (text_[pos_] == u'\'') {
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
                        raw.push_back(u'\'');
                        ++pos_;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                raw.push_back(text_[pos_]);
            }
        } else {
            // An unquoted word can't begin with a block brace, '}' or '='. It stops at whitespace
            // or '=', so "name=s" splits into name, then '='.
            if (peekBrace(u'{') || text_[pos_] == u'}' || text_[pos_] == u'=') return std::nullopt;
            while (pos_ < text_.size() && !isSpace(text_[pos_]) && text_[pos_] != u'=') raw.push_back(text_[pos_++]);
        }
        auto replaced = replace(raw);
        if (!replaced) return std::nullopt;
        return Token{std::move(*replaced), quoted};
    }

    // Replaces each %KEY% with its value, matched without case, so with MODULE set to C:\a.dll,
    // "%module%" gives C:\a.dll. "%%" gives one '%'. A lone '%' or an unknown key fails the whole
    // word.
    std::optional<std::u16string> replace(const std::u16string& raw) const {
        std::u16string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'%') {
                out.push_back(raw[i]);
                continue;
            }
            size_t end = raw.find(u'%', i + 1);
            if (end == std::u16string::npos) return std::nullopt;
            std::u16string_view key(raw.data() + i + 1, end - i - 1);
            if (key.empty()) {
                out.push_back(u'%');
            } else {
                bool found = false;
                for (const auto& [name, value] : replacements_)
                    if (equalsIgnoringCase(name, key)) {
                        out += value;
                        found = true;
                        break;
                    }
                if (!found) return std::nullopt;
            }
            i = end;
        }
        return out;
    }

    std::u16string_view text_;
    const std::vector<std::pair<std::u16string, std::u16string>>& replacements_;
    size_t pos_ = 0;
};

HRESULT fromWin32(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// A DWORD's text is read by strtoul with base 0, so "16" and "0x10" give 16 and "010" gives 8.
// Empty text or trailing characters give E_INVALIDARG.
HRESULT setData(HKEY key, const Node& node, const char16_t* name) {
    if (node.type == REG_DWORD) {
        std::string digits = win::toUtf8(node.text);
        char* end = nullptr;
        unsigned long number = std::strtoul(digits.c_str(), &end, 0);
        if (digits.empty() || *end) return E_INVALIDARG;
        DWORD value = static_cast<DWORD>(number);
        return fromWin32(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    }
    // The byte count includes the terminating null.
    return fromWin32(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(node.text.c_str()),
                                    static_cast<DWORD>((node.text.size() + 1) * sizeof(WCHAR))));
}

// Writes values onto parent. A Delete key is removed with its subtree and nothing more, while a
// ForceRemove key is removed and then recreated. A subtree that is already absent is not an error.
// The first failure stops the remaining entries.
HRESULT apply(HKEY parent, const std::vector<Node>& nodes) {
    for (const Node& node : nodes) {
        if (node.kind == Node::value) {
            if (HRESULT hr = setData(parent, node, node.name.c_str()); FAILED(hr)) return hr;
            continue;
        }
        if (node.mode == Node::remove || node.mode == Node::forceRemove) {
            LONG status = RegDeleteTreeW(parent, node.name.c_str());
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return fromWin32(status);
            if (node.mode == Node::remove) continue;
        }
        HKEY key = nullptr;
        if (HRESULT hr = fromWin32(RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                   KEY_ALL_ACCESS, nullptr, &key, nullptr));
            FAILED(hr))
            return hr;
        // Data on a key goes to its default value (null name). The key is closed before any
        // failure is returned.
        HRESULT hr = node.hasData ? setData(key, node, nullptr) : S_OK;
        if (SUCCEEDED(hr)) hr = apply(key, node.children);
        RegCloseKey(key);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Undoes a script: values are deleted, Delete keys are skipped, NoRemove keys stay but are emptied
// of the script's children, and any other key goes with its whole subtree. Errors are ignored so
// the rest is still tried.
void remove(HKEY parent, const std::vector<Node>& nodes) {
    for (const Node& node : nodes) {
        if (node.kind == Node::value) {
            RegDeleteValueW(parent, node.name.c_str());
            continue;
        }
        if (node.mode == Node::remove) continue;
        if (node.mode == Node::noRemove) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) continue;
            remove(key, node.children);
            RegCloseKey(key);
            continue;
        }
        RegDeleteTreeW(parent, node.name.c_str());
    }
}

// The executable's path in Windows form; empty if the link can't be read.
std::u16string runningModulePath() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::u16string() : win::windowsPath(self);
}

}  // namespace

// Seeds MODULE so scripts can name the running executable.
Registrar::Registrar() { addReplacement(u"MODULE", runningModulePath()); }

// Setting a key again, in any case, overwrites its value instead of adding a second entry.
void Registrar::addReplacement(std::u16string_view key, std::u16string_view value) {
    for (auto& replacement : replacements_)
        if (equalsIgnoringCase(replacement.first, key)) {
            replacement.second = value;
            return;
        }
    replacements_.emplace_back(key, value);
}

// The whole script is parsed before anything is written, so a syntax error changes nothing. A
// failure while applying leaves the earlier roots' changes in place.
HRESULT Registrar::registerScript(std::u16string_view script) {
    std::vector<Root> roots;
    if (!Parser(script, replacements_).parse(roots)) return E_INVALIDARG;
    for (const Root& root : roots)
        if (HRESULT hr = apply(root.key, root.children); FAILED(hr)) return hr;
    return S_OK;
}

// Returns E_INVALIDARG only when parsing fails; otherwise S_OK, whatever removal did.
HRESULT Registrar::unregisterScript(std::u16string_view script) {
    std::vector<Root> roots;
    if (!Parser(script, replacements_).parse(roots)) return E_INVALIDARG;
    for (const Root& root : roots) remove(root.key, root.children);
    return S_OK;
}

}  // namespace win::com
