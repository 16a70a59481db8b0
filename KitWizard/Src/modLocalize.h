// Texts by number in the user's language: from a resource file "KitWizard_<code>.dll" beside the program,
// read as data, and from the program's own English table for anything that file lacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace modLocalize {

extern int32_t g_nLanguageID;                  // 0 until chosen
extern std::vector<std::string> g_astrLanguages;  // codes of the resource files found; one empty entry when none

// Text n, at most 1199 characters.
std::string myLoadString(long number);
// Chooses the language (the user's default the first time), loads its resource file, lists the
// resource files beside the program and sets the language's fonts on every open form.
void InitalizeLanguages();
// Whether a resource file is loaded.
bool languageLibraryLoaded();

std::string languageIDToCode(int32_t id);
int32_t languageCodeToID(const std::string& code);
std::string strLanguageIDToFullName(int32_t id);
std::string languageCodeToFullName(const std::string& code);
// The Windows language id of the user's locale (LC_ALL, LC_MESSAGES, LANG); 1033 when it has none.
int32_t userDefaultLanguageID();
std::string getUsersCurrentLanguage();

// The font face a language asks for; empty for the languages that need none.
std::string fontFaceFor(int32_t languageId);
void localizeFormFonts(QWidget* form);
void setControlFont(QWidget* control);

// Forgets the chosen language and unloads its file (a new run in tests).
void resetLanguage();

}  // namespace modLocalize
