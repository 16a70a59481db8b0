#include "ComServerKeys.h"

#include <algorithm>

#include "RegistryAPI.h"
#include "mdlSysApplData.h"
#include "win/process.h"
#include "win/text.h"

namespace ComServerKeys {

namespace {

// A text value of a key below HKEY_CLASSES_ROOT (its default value when the name is empty); "" when missing.
std::string classesText(const std::string& path, const char* name = "") {
    return regText(RegistryAPI::QueryRegValue(HKEY_CLASSES_ROOT, path, name, RegistryAPI::kText, std::string()));
}

std::vector<std::string> subkeys(const std::string& path) {
    return RegistryAPI::EnumRegKeys(HKEY_CLASSES_ROOT, path).value_or(std::vector<std::string>{});
}

bool sameName(const std::string& a, const std::string& b) { return win::equalNoCase(win::toUtf16(a), win::toUtf16(b)); }

// Whether the path names a file of this name, in any folder.
bool namesProgram(std::u16string_view path, const std::string& programName) {
    return win::equalNoCase(path.substr(path.find_last_of(u"\\/") + 1), win::toUtf16(programName));
}

// Whether the command line's program is a file of this name.
bool runsProgram(const std::string& commandLine, const std::string& programName) {
    const std::vector<std::u16string> words = win::splitCommandLine(win::toUtf16(commandLine));
    return !words.empty() && namesProgram(words.front(), programName);
}

bool isServersClass(const std::string& classKey, const Server& server) {
    return sameName(classesText(classKey, "AppID"), server.appId) ||
           runsProgram(classesText(classKey + "\\LocalServer32"), server.programName);
}

bool isServersTypeLibrary(const std::string& libraryKey, const Server& server) {
    const std::vector<std::string> versions = subkeys(libraryKey);
    return std::any_of(versions.begin(), versions.end(), [&](const std::string& version) {
        return namesProgram(win::toUtf16(classesText(libraryKey + "\\" + version + "\\0\\win32")), server.programName);
    });
}

}  // namespace

std::vector<std::string> registered(const Server& server) {
    std::vector<std::string> keys;
    for (const std::string& name : subkeys("AppID"))
        if (sameName(name, server.appId) || sameName(name, server.programName)) keys.push_back("AppID\\" + name);

    std::vector<std::string> programIds;
    for (const std::string& clsid : subkeys("CLSID")) {
        const std::string classKey = "CLSID\\" + clsid;
        if (!isServersClass(classKey, server)) continue;
        keys.push_back(classKey);
        for (const char* name : {"ProgID", "VersionIndependentProgID"}) {
            const std::string programId = classesText(classKey + "\\" + name);
            if (!programId.empty() && sameName(classesText(programId + "\\CLSID"), clsid))
                programIds.push_back(programId);
        }
    }
    keys.insert(keys.end(), programIds.begin(), programIds.end());

    std::vector<std::string> libraries;
    for (const std::string& libid : subkeys("TypeLib"))
        if (isServersTypeLibrary("TypeLib\\" + libid, server)) libraries.push_back(libid);
    for (const std::string& iid : subkeys("Interface")) {
        const std::string interfaceKey = "Interface\\" + iid;
        const std::string library = classesText(interfaceKey + "\\TypeLib");
        if (std::any_of(libraries.begin(), libraries.end(), [&](const std::string& libid) { return sameName(libid, library); }))
            keys.push_back(interfaceKey);
    }
    for (const std::string& libid : libraries) keys.push_back("TypeLib\\" + libid);
    return keys;
}

void remove(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) mdlSysApplData::deleteRegistryTree(HKEY_CLASSES_ROOT, key);
}

std::vector<std::string> present(const std::vector<std::string>& keys) {
    std::vector<std::string> left;
    for (const std::string& key : keys)
        if (RegistryAPI::RegKeyExists(HKEY_CLASSES_ROOT, key)) left.push_back(key);
    return left;
}

}  // namespace ComServerKeys
