#include "modLocalize.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QLocale>
#include <QWidget>

#include "App.h"
#include "LanguageTable.h"
#include "Procedure.h"
#include "classLog.h"
#include "win/files.h"
#include "win/resources.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace modLocalize {

int32_t g_nLanguageID = 0;
std::vector<std::string> g_astrLanguages{""};

namespace {

constexpr const char* kModule = "modLocalize";
constexpr const char* kLibraryPrefix = "KitWizard_";
constexpr int kTextBuffer = 1200;
constexpr DWORD kLoadAsData = DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE;

HMODULE g_hLanguageLibrary = nullptr;

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

const LanguageEntry* entryForId(int32_t id) {
    const auto key = static_cast<int16_t>(id);
    for (const auto& entry : languageTable())
        if (static_cast<int16_t>(entry.id) == key) return &entry;
    return nullptr;
}

std::optional<std::string> loadString(HMODULE module, long number) {
    WCHAR buffer[kTextBuffer];
    int length = LoadStringW(module, static_cast<UINT>(number), buffer, kTextBuffer);
    if (length <= 0) return std::nullopt;
    return win::toUtf8(std::u16string_view(buffer, static_cast<size_t>(length)));
}

// The locale name of the user's messages: "de_CH" of "de_CH.UTF-8@euro".
std::string userLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string name = value;
        return name.substr(0, name.find_first_of(".@"));
    }
    return {};
}

}  // namespace

std::string myLoadString(long number) {
    return runProcedure(kModule, "myLoadString", std::string(), [&](Procedure& p, std::string& text) {
        p.step([&] {
            if (g_hLanguageLibrary)
                if (auto localized = loadString(g_hLanguageLibrary, number)) {
                    text = *localized;
                    return;
                }
            text = loadString(nullptr, number).value_or(std::string());
        });
    }, Trace::None);
}

bool languageLibraryLoaded() { return g_hLanguageLibrary != nullptr; }

std::string languageIDToCode(int32_t id) {
    if (static_cast<int16_t>(id) == 0) return "ENU";
    const LanguageEntry* entry = entryForId(id);
    return entry && !entry->code.empty() ? std::string(entry->code) : "ERROR";
}

int32_t languageCodeToID(const std::string& code) {
    const std::string wanted = upper(code);
    for (const auto& entry : languageTable())
        if (!entry.code.empty() && entry.code == wanted) return entry.id;
    return 1033;
}

int32_t userDefaultLanguageID() {
    const std::string name = userLocaleName();
    if (name.empty() || name == "C" || name == "POSIX") return 1033;
    const std::string language = name.substr(0, name.find('_'));
    const LanguageEntry* sameLanguage = nullptr;
    for (const auto& entry : languageTable()) {
        if (entry.locale == name) return entry.id;
        if (entry.locale.empty() || entry.locale.substr(0, entry.locale.find('_')) != language) continue;
        // A language without a country takes its home country, else its first.
        const std::string home = language + "_" + upper(language);
        if (!sameLanguage || (entry.locale == home && sameLanguage->locale != home)) sameLanguage = &entry;
    }
    return sameLanguage ? sameLanguage->id : 1033;
}

std::string strLanguageIDToFullName(int32_t id) {
    return runProcedure(kModule, "strLanguageIDToFullName", std::string("(error)"), [&](Procedure& p, std::string& name) {
        p.step([&] {
            const LanguageEntry* entry = entryForId(id);
            if (!entry || entry->locale.empty()) return;
            QLocale locale(QString::fromUtf8(entry->locale.data(), static_cast<qsizetype>(entry->locale.size())));
            name = (QLocale::languageToString(locale.language()) + " (" +
                    QLocale::territoryToString(locale.territory()) + ")").toStdString();
        });
        g_objLog().log("Language = " + name, VerInfo, p.label());
    }, Trace::None);
}

std::string languageCodeToFullName(const std::string& code) { return strLanguageIDToFullName(languageCodeToID(code)); }

std::string getUsersCurrentLanguage() {
    return runProcedure(kModule, "getUsersCurrentLanguage", std::string(), [&](Procedure& p, std::string& code) {
        p.step([&] { code = languageIDToCode(userDefaultLanguageID()); });
        g_objLog().log("Users Current Language = " + code, VerInfo, p.label());
    }, Trace::None);
}

void InitalizeLanguages() {
    runProcedure(kModule, "InitalizeLanguages", [&](Procedure& p) {
        p.step([&] {
            if (g_nLanguageID != 0) return;
            g_nLanguageID = userDefaultLanguageID();
            g_objLog().log("Current Language = " + strLanguageIDToFullName(g_nLanguageID), VerInfo, p.label());
        });
        p.step([&] {
            if (g_hLanguageLibrary) FreeLibrary(g_hLanguageLibrary);
            g_hLanguageLibrary = nullptr;
        });
        p.step([&] {
            const std::string path = App().path + "\\" + kLibraryPrefix + languageIDToCode(g_nLanguageID) + ".dll";
            g_hLanguageLibrary = LoadLibraryExA(path.c_str(), nullptr, kLoadAsData);
            if (g_hLanguageLibrary) return;
            DWORD error = GetLastError();
            auto file = win::hostPath(win::toUtf16(path));
            std::error_code ec;
            if (file && fs::exists(*file, ec))  // there but unreadable: say so, the texts stay English
                g_objLog().log("The language file " + path + " cannot be read (error " + std::to_string(error) +
                                   "); the texts are shown in English.",
                               LogError, p.label());
        });
        p.step([&] {
            g_astrLanguages.clear();
            if (auto folder = win::hostPath(win::toUtf16(App().path))) {
                const std::string prefix = upper(kLibraryPrefix);
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator(*folder, ec)) {
                    const std::string name = entry.path().filename().string();
                    if (upper(name.substr(0, prefix.size())) == prefix)
                        g_astrLanguages.push_back(name.substr(prefix.size(), 3));
                }
            }
            if (g_astrLanguages.empty()) g_astrLanguages.push_back("");
        });
        p.step([&] {
            if (!qApp) return;
            for (QWidget* form : QApplication::topLevelWidgets()) localizeFormFonts(form);
        });
    });
}

std::string fontFaceFor(int32_t languageId) {
    switch (languageId) {
        case 1041: return "\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF";
        case 1042: return "\uAD74\uB9BC";
        case 1028: return "\u65B0\u7D30\u660E\u9AD4";
        case 2052: return "\u5B8B\u4F53";
        default: return {};
    }
}

void localizeFormFonts(QWidget* form) {
    setControlFont(form);
    for (QWidget* control : form->findChildren<QWidget*>()) setControlFont(control);
}

void setControlFont(QWidget* control) {
    const std::string face = fontFaceFor(g_nLanguageID);
    if (face.empty()) return;
    QFont font = control->font();
    font.setFamily(QString::fromStdString(face));
    control->setFont(font);
}

void resetLanguage() {
    if (g_hLanguageLibrary) FreeLibrary(g_hLanguageLibrary);
    g_hLanguageLibrary = nullptr;
    g_nLanguageID = 0;
    g_astrLanguages = {""};
}

}  // namespace modLocalize
