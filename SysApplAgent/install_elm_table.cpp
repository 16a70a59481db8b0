// "sysApplInstallElmTable": one row per installed element, from its registry key and its file.
#define SA_SOURCE_FILE sysappl::kInstallElmSource

#include "agent_trace.h"
#include "element_file.h"
#include "registry_reader.h"
#include "tables.h"

namespace sysappl {
namespace {

// One row of the installed-element table, filled by GetNextRegElmEntry and read column by column
// through GetValue. nPkgIndex is kept from the key, but no column returns it.
class SysAppInsElmData : public snmpfw::CMMDataElement {
public:
    int nPkgIndex = 0;
    int nElmIndex = 0;
    std::string szElmName;
    int nElmType = 1;
    DateAndTime abElmDate{};
    std::string szElmPath;
    uint64_t size = 0;
    BYTE bRole = 0;
    DateAndTime abModifyDate{};

    // Columns 6 and 10 both return the high 32 bits of the file size, and 7 and 11 the low 32
    // bits: a 5 GiB file (0x140000000) gives 1 and 1073741824. Column 8 is the role byte as a
    // one-character string, or empty when no role bit is set. Any other column is logged and
    // returns 0.
    int GetValue(int nIndex, void* out) override {
        SA_ENTER_EXIT("SysAppInsElmData::GetValue", "SysAppInsElmData::GetValue(%d, void)", nIndex);
        switch (nIndex) {
        case 1: return CopyInteger(nElmIndex, out);
        case 2: return CopyText(szElmName, out);
        case 3: return CopyInteger(nElmType, out);
        case 4: return CopyOctets(abElmDate.data(), abElmDate.size(), out);
        case 5: return CopyText(szElmPath, out);
        case 6:
        case 10: return CopyInteger(static_cast<int32_t>(size >> 32), out);
        case 7:
        case 11: return CopyInteger(static_cast<int32_t>(size & 0xFFFFFFFFu), out);
        case 8: return CopyText(bRole ? std::string(1, static_cast<char>(bRole)) : std::string(), out);
        case 9: return CopyOctets(abModifyDate.data(), abModifyDate.size(), out);
        default:
            SA_ERROR("SysAppInsElmData::GetValue: nIndex not found!", SA_E_FAIL);
            return 0;
        }
    }
};

// Maps the registry "Type" text to its column value by exact, case-sensitive match; any other text
// gives 1.
int ElementType(const std::string& type) {
    if (type == "nonexecutable") return 2;
    if (type == "operatingSystem") return 3;
    if (type == "deviceDriver") return 4;
    if (type == "application") return 5;
    return 1;
}

// Used only when the element's key has no "Type" value; a file type not listed gives 1.
int ElementTypeOfFileType(DWORD fileType) {
    switch (fileType) {
    case 1: return 5;
    case 2:
    case 4:
    case 5:
    case 7: return 2;
    case 3: return 4;
    default: return 1;
    }
}

// Each role value that reads exactly 1 sets its bit, and a missing or different value leaves it
// clear, so RoleExec=1 with RolePrimary=1 gives 0xA0.
BYTE RoleBits(const RegistryKey& element) {
    static constexpr std::pair<const char*, BYTE> kRoles[] = {{"RoleExec", 0x80},    {"RoleExclusive", 0x40},
                                                              {"RolePrimary", 0x20}, {"RoleRequired", 0x10},
                                                              {"RoleDepen", 0x08},   {"RoleUnknown", 0x04}};
    BYTE bits = 0;
    for (const auto& [name, bit] : kRoles) {
        if (element.Dword(name) == 1u) bits |= bit;
    }
    return bits;
}

// Walks from the installed-apps key down to the element's own key, with the store turning the
// package position and the element ID back into key names. Any step that fails logs and returns
// false, so the caller drops the row; values that are missing keep the row's defaults.
bool GetNextRegElmEntry(const RegData& store, int pkgIndex, int elmIndex, SysAppInsElmData& row) {
    SA_ENTER_EXIT("CMMSysAppInstallElmTable::GetNextRegElmEntry",
                  "CMMSysAppInstallElmTable::GetNextRegElmEntry(%d, %d, SysAppInsElmData)", pkgIndex, elmIndex);
    constexpr const char* kOpenFailed = "CMMSysAppInstallElmTable::GetNextRegElmEntry: RegOpenKeyEx failed!";
    RegistryKey apps;
    if (LONG error = apps.Open(kInstalledAppsKey); error != ERROR_SUCCESS) {
        SA_ERROR(kOpenFailed, error);
        return false;
    }
    std::string appName, elementName;
    if (!store.GetPkgKeyName(pkgIndex, appName)) {
        SA_ERROR("CMMSysAppInstallElmTable::GetNextRegElmEntry: GetRegIndex failed! unable to determine reg index.",
                 SA_E_FAIL);
        return false;
    }
    RegistryKey elements;
    if (LONG error = elements.Open(apps, appName + "\\Installed Elements"); error != ERROR_SUCCESS) {
        SA_ERROR(kOpenFailed, error);
        return false;
    }
    if (!store.GetElementKeyName(pkgIndex, elmIndex, elementName)) {
        SA_ERROR("CMMSysAppInstallElmTable::GetNextRegElmEntry: GetElementRegIndex failed! unable to determine reg "
                 "index.",
                 SA_E_FAIL);
        return false;
    }
    RegistryKey element;
    if (LONG error = element.Open(elements, elementName); error != ERROR_SUCCESS) {
        SA_ERROR(kOpenFailed, error);
        return false;
    }
    row.szElmName = element.Text("Name", 256).value_or("");
    SA_TRACE(SNMP_LOG_VERBOSE, "CMMSysAppInstallElmTable::GetNextRegElmEntry: update ElmRole info");
    row.bRole = RoleBits(element);
    std::optional<std::string> type = element.Text("Type", 256);
    if (type) row.nElmType = ElementType(*type);
    row.szElmPath = element.Text("InstallPath", 1024).value_or("");
    std::string file = ElementFileName(row.szElmPath, row.szElmName);
    // Without readable file properties, both dates stay all zero and the size stays 0.
    if (std::optional<FileProperties> properties = ReadFileProperties(file)) {
        if (properties->created) row.abElmDate = *properties->created;
        if (properties->modified) row.abModifyDate = *properties->modified;
        row.size = properties->size;
    }
    // The registry type wins whenever "Type" exists, even when it is unrecognised; the file's
    // version type is consulted only when the value is absent.
    if (!type) {
        if (std::optional<DWORD> fileType = VersionFileType(file)) row.nElmType = ElementTypeOfFileType(*fileType);
    }
    return true;
}

}  // namespace

CMMSysAppInstallElmTable::CMMSysAppInstallElmTable(RegData* store)
    : SysApplTable("sysApplInstallElmTable", store, "CMMSysAppInstallElmTable", kInstallElmSource, 2,
                   sizeof(SysAppInsElmData), TableData::Installed) {}

int CMMSysAppInstallElmTable::GetAllInstances(snmpfw::MibInstanceList& instances) {
    SA_ENTER_EXIT("CMMSysAppInstallElmTable::GetAllInstances",
                  "CMMSysAppInstallElmTable::GetAllInstances(vector<CSnmpMibInstance*>)");
    // Without a store the list stays empty; the result is 1 either way.
    if (Store()) Store()->GetAllInstalledElements(instances);
    return 1;
}

// The key is "package.element": "3.7" reads element ID 7 of the third package. A key that does not
// parse, or a row that cannot be read, gives null.
std::unique_ptr<snmpfw::CMMDataElement> CMMSysAppInstallElmTable::SearchElement(const std::string& key, int column) {
    SA_ENTER_EXIT("CMMSysAppInstallElmTable::SearchElement", "CMMSysAppInstallElmTable::SearchElement(%s, %d)",
                  key.c_str(), column);
    std::optional<std::pair<int, int>> numbers =
        ParseTwoNumberKey(key, "CMMSysAppInstallElmTable::ParseKey: invalid arguments.");
    if (!numbers) {
        SA_ERROR("SysAppInstallElmTable::SearchElement: ParseKey failed!", SA_E_FAIL);
        return nullptr;
    }
    auto row = std::make_unique<SysAppInsElmData>();
    row->nPkgIndex = numbers->first;
    row->nElmIndex = numbers->second;
    if (!Store() || !GetNextRegElmEntry(*Store(), numbers->first, numbers->second, *row)) {
        SA_ERROR("CMMSysAppInstallElmTable::SearchElement: GetNextRegElmEntry failed!", SA_E_FAIL);
        return nullptr;
    }
    return row;
}

}  // namespace sysappl
