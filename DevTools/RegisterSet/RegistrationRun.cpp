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

void writeLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

void report(const std::u16string& fullPath, int result) {
    writeLine("Registering " + win::toUtf8(fullPath) + (result != 0 ? "... FAILED" : "... SUCCESS"));
}

void runRegistrar(std::u16string_view programName, const CPath& copy, std::chrono::milliseconds timeLimit) {
    if (!RunRegistrar(programName, copy.Text(), timeLimit))
        writeLine(win::toUtf8(programName) + " " + win::toUtf8(copy.Text()) + "... FAILED: still running after " +
                  std::to_string(timeLimit.count()) + " ms, ended");
}

}  // namespace

bool FindInstalledCopy(const CPath& pattern, CPath& result) {
    if (!result.Text().empty()) return true;
    CPath candidate(pattern);
    if (candidate.FindFirst(0)) {
        do {
            auto untrusted = UntrustedBecause(candidate);
            if (!untrusted) {
                result = candidate;
                return true;
            }
            writeLine("Skipping " + win::toUtf8(candidate.GetFullPath()) + ": " + *untrusted);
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

void RegisterLibrariesInTree(const CPath& folder, const CPath& serverPath, std::chrono::milliseconds timeLimit) {
    CPath sub(folder);
    if (!sub.SetNameExtension(u"*.*") || !sub.FindFirst(FILE_ATTRIBUTE_DIRECTORY)) return;
    do {
        if (IsLink(sub)) continue;
        RegisterLibrariesInFolder(sub, serverPath, timeLimit);
        RegisterLibrariesInTree(sub, serverPath, timeLimit);
    } while (sub.FindNext());
}

void RegisterLibrariesInFolder(const CPath& folder, const CPath& serverPath, std::chrono::milliseconds timeLimit) {
    forEachInstalledFile(folder, u"*.dll", serverPath, [timeLimit](const CPath& copy) {
        // The full path is taken before the library runs: it may change the current folder.
        std::u16string fullPath = copy.GetFullPath();
        report(fullPath, SelfRegisterLibraryInChild(fullPath, timeLimit));
    });
}

void RegisterMessageLibraries(const CPath& setupPath, const CPath& serverPath, std::chrono::milliseconds timeLimit) {
    CPath folder(setupPath);
    if (!folder.AppendDirectory(u"Localize\\Messaging")) return;
    forEachInstalledFile(folder, u"*.dll", serverPath,
                         [timeLimit](const CPath& copy) { runRegistrar(u"hexmark.exe", copy, timeLimit); });
}

void RegisterScripts(const CPath& setupPath, const CPath& serverPath, std::chrono::milliseconds timeLimit) {
    CPath folder(setupPath);
    if (!folder.AppendDirectory(u"Support")) return;
    forEachInstalledFile(folder, u"*.RGS", serverPath,
                         [timeLimit](const CPath& copy) { runRegistrar(u"scriptal.exe", copy, timeLimit); });
}
