#include "RegistrationRun.h"

#include <cstdio>
#include <string>

#include "ChildRegistration.h"
#include "InstalledFiles.h"
#include "Registrars.h"
#include "win/files.h"
#include "win/text.h"

namespace {

// The pattern that looks for a setup file's name under the server path.
CPath serverPattern(const CPath& serverPath, const CPath& setupFile) {
    CPath pattern(serverPath);
    if (!serverPath.Text().ends_with(u'\\') && !serverPath.Text().ends_with(u'/')) pattern = serverPath.Text() + u"\\";
    pattern.SetNameExtension(setupFile.GetNameExtension());
    return pattern;
}

// Every file of one folder (no sub-folders) that matches the wildcard, with its installed copy.
template <typename Action>
void forEachInstalledFile(const CPath& folder, std::u16string_view wildcard, const CPath& serverPath, Action action) {
    CPath file(folder);
    if (!file.SetNameExtension(wildcard) || !file.FindFirst(0)) return;
    do {
        CPath copy;
        if (FindInstalledCopy(serverPattern(serverPath, file), copy)) action(copy);
    } while (file.FindNext());
}

void report(const std::u16string& fullPath, int result) {
    std::string line = "Registering " + win::toUtf8(fullPath) + (result != 0 ? "... FAILED" : "... SUCCESS") + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool FindInstalledCopy(const CPath& pattern, CPath& result) {
    if (!result.Text().empty()) return true;
    CPath candidate(pattern);
    if (candidate.FindFirst(0)) {
        do {
            if (IsTrustedFile(candidate)) {
                result = candidate;
                return true;
            }
        } while (candidate.FindNext());
    }
    CPath folder(pattern);
    if (!folder.SetNameExtension(u"*.*") || !folder.FindFirst(FILE_ATTRIBUTE_DIRECTORY)) return false;
    std::u16string nameExtension = pattern.GetNameExtension();
    do {
        if (IsLink(folder)) continue;
        CPath inner(folder);
        if (inner.SetNameExtension(nameExtension)) FindInstalledCopy(inner, result);
    } while (result.Text().empty() && folder.FindNext());
    return !result.Text().empty();
}

void RegisterLibrariesInTree(const CPath& folder, const CPath& serverPath) {
    CPath sub(folder);
    if (!sub.SetNameExtension(u"*.*") || !sub.FindFirst(FILE_ATTRIBUTE_DIRECTORY)) return;
    do {
        if (IsLink(sub)) continue;
        RegisterLibrariesInFolder(sub, serverPath);
        RegisterLibrariesInTree(sub, serverPath);
    } while (sub.FindNext());
}

void RegisterLibrariesInFolder(const CPath& folder, const CPath& serverPath) {
    forEachInstalledFile(folder, u"*.dll", serverPath, [](const CPath& copy) {
        // The full path is taken before the library runs: it may change the current folder.
        std::u16string fullPath = copy.GetFullPath();
        report(fullPath, SelfRegisterLibraryInChild(fullPath));
    });
}

void RegisterMessageLibraries(const CPath& setupPath, const CPath& serverPath) {
    CPath folder(setupPath);
    if (!folder.AppendDirectory(u"Localize\\Messaging")) return;
    forEachInstalledFile(folder, u"*.dll", serverPath,
                         [](const CPath& copy) { RunRegistrar(u"hexmark.exe", copy.Text()); });
}

void RegisterScripts(const CPath& setupPath, const CPath& serverPath) {
    CPath folder(setupPath);
    if (!folder.AppendDirectory(u"Support")) return;
    forEachInstalledFile(folder, u"*.RGS", serverPath,
                         [](const CPath& copy) { RunRegistrar(u"scriptal.exe", copy.Text()); });
}
