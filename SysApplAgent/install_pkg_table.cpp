// "sysApplInstallPkgTable": one row per installed application, from its registry key, with the date and
// version of its first element's file when the key lacks them.
#define SA_SOURCE_FILE sysappl::kInstallPkgSource

#include <strings.h>

#include "agent_trace.h"
#include "element_file.h"
#include "registry_reader.h"
#include "tables.h"

namespace sysappl {
namespace {

constexpr char kDefaultManufacturer[] = "Tolvex Systems, Inc.";

// One row of the installed-package table. GetValue returns 0 without writing anything when the
// destination is null or the column is unknown.
class SysAppInsPkgData : public snmpfw::CMMDataElement {
public:
    int nPkgIndex = 0;
    std::string szManufacturer, szProductName, szVersion, szSerialNumber, szLocation;
    DateAndTime abDate{};

    int GetValue(int nIndex, void* out) override {
        SA_ENTER_EXIT("SysAppInsPkgData::GetValue", "SysAppInsPkgData::GetValue(%d, void)", nIndex);
        if (!out) {
            SA_ERROR("SysAppInsPkgData::GetValue: invalid argument.", SA_E_FAIL);
            return 0;
        }
        switch (nIndex) {
        case 1: return CopyInteger(nPkgIndex, out);
        case 2: return CopyText(szManufacturer, out);
        case 3: return CopyText(szProductName, out);
        case 4: return CopyText(szVersion, out);
        case 5: return CopyText(szSerialNumber, out);
        case 6: return CopyOctets(abDate.data(), abDate.size(), out);
        case 7: return CopyText(szLocation, out);
        default:
            SA_ERROR("SysAppInsPkgData::GetValue: nIndex not found! invalid argument.", SA_E_FAIL);
            return 0;
        }
    }
};

// The file of the application's first element, in enumeration order.
std::optional<std::string> FirstElementFile(const RegistryKey& app) {
    // Only the first subkey is tried. No elements key, no subkey, or a missing InstallPath or Name
    // gives nullopt, which makes the whole row fail in GetNextRegAppsEntry.
    RegistryKey elements;
    if (LONG error = elements.Open(app, "Installed Elements"); error != ERROR_SUCCESS) {
        SA_ERROR("CMMSysAppInstallPkgTable::GetNextRegAppsEntry: RegOpenKeyEx failed!", error);
        return std::nullopt;
    }
    std::vector<std::string> names = elements.Subkeys();
    if (names.empty()) {
        SA_ERROR("CMMSysAppInstallPkgTable::GetNextRegAppsEntry: RegEnumKeyEx failed!", ERROR_NO_MORE_ITEMS);
        return std::nullopt;
    }
    RegistryKey element;
    if (LONG error = element.Open(elements, names.front()); error != ERROR_SUCCESS) {
        SA_ERROR("CMMSysAppInstallPkgTable::GetNextRegAppsEntry: RegOpenKeyEx failed!", error);
        return std::nullopt;
    }
    std::optional<std::string> path = element.Text("InstallPath", 1024);
    std::optional<std::string> name = element.Text("Name", 256);
    if (!path || !name) {
        SA_ERROR("CMMSysAppInstallPkgTable::GetNextRegAppsEntry: RegQueryValueEx failed!", ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    return ElementFileName(*path, *name);
}

// Fills the row from the package's key after the store turns the 1-based package position into the
// key name. A missing Name, Version or location leaves empty text rather than failing the row.
bool GetNextRegAppsEntry(const RegData& store, int pkgIndex, SysAppInsPkgData& row) {
    SA_ENTER_EXIT("CMMSysAppInstallPkgTable::GetNextRegAppsEntry",
                  "CMMSysAppInstallPkgTable::GetNextRegAppsEntry(%d, SysAppInsPkgData)", pkgIndex);
    row.nPkgIndex = pkgIndex;
    RegistryKey apps;
    if (LONG error = apps.Open(kInstalledAppsKey); error != ERROR_SUCCESS) {
        SA_ERROR("CMMSysAppInstallPkgTable::GetNextRegAppsEntry: unable to open installed packages key.", error);
        return false;
    }
    std::string keyName;
    if (!store.GetPkgKeyName(pkgIndex, keyName)) {
        SA_ERROR("CMMSysAppInstallPkgTable::GetNextRegAppsEntry: GetRegIndex failed!", SA_E_FAIL);
        return false;
    }
    RegistryKey app;
    if (LONG error = app.Open(apps, keyName); error != ERROR_SUCCESS) {
        SA_ERROR("CMMSysAppInstallPkgTable::GetNextRegAppsEntry: unable to open app key.", error);
        return false;
    }
    // AdminPage is preferred, and InstallPath is read only when AdminPage is absent; the location
    // is empty when both are missing.
    std::optional<std::string> location = app.Text("AdminPage", 1024);
    if (!location) {
        SA_TRACE(SNMP_LOG_VERBOSE, "CMMSysAppInstallPkgTable::GetNextRegAppsEntry Install Path");
        location = app.Text("InstallPath", 1024);
    }
    row.szLocation = location.value_or("");
    SA_TRACE(SNMP_LOG_VERBOSE, "CMMSysAppInstallPkgTable::GetNextRegAppsEntry Date and Time");
    std::optional<std::string> date = app.Text("InstallDate", 256);
    // An InstallDate that is present but does not convert leaves the date all zero, and the file
    // fallback below is not tried, because only a missing value triggers it.
    if (date) {
        if (std::optional<DateAndTime> octets = InstallDateToDateAndTime(*date)) row.abDate = *octets;
    } else {
        SA_ERROR("CMMSysAppInstallPkgTable::GetNextRegAppsEntry Could not read Date and Time info", SA_E_FAIL);
    }
    row.szProductName = app.Text("Name", 256).value_or("");
    std::optional<std::string> version = app.Text("Version", 256);
    if (version)
        row.szVersion = *version;
    else
        SA_ERROR("CMMSysAppInstallPkgTable::GetNextRegAppsEntry Could not read Version info", SA_E_FAIL);
    // The installers write "N/A": the comparison ignores case.
    std::optional<std::string> serial = app.Text("Serial", 256);
    // A missing Serial value also gives "unsupported".
    row.szSerialNumber = serial && strcasecmp(serial->c_str(), "n/a") != 0 ? *serial : "unsupported";
    SA_TRACE(SNMP_LOG_VERBOSE, "CMMSysAppInstallPkgTable::GetNextRegAppsEntry Manufacturer");
    // An absent Manufacturer value gives the built-in default name.
    row.szManufacturer = app.Text("Manufacturer", 256).value_or(kDefaultManufacturer);
    // With both date and version read from the key, no file is touched.
    if (date && version) return true;

    SA_TRACE(SNMP_LOG_VERBOSE, "CMMSysAppInstallPkgTable::GetNextRegAppsEntry: Appl Date or Version is not available "
                               "from Registry");
    SA_TRACE(SNMP_LOG_VERBOSE, "CMMSysAppInstallPkgTable::GetNextRegAppsEntry: Get them from the application's first "
                               "element via file Property");
    // From here, failing to find the first element's file fails the whole row and discards the
    // fields already read.
    std::optional<std::string> file = FirstElementFile(app);
    if (!file) return false;
    if (!date) {
        if (std::optional<DateAndTime> created = FileCreationDate(*file)) row.abDate = *created;
    }
    // An unreadable product version leaves the version empty.
    if (!version) row.szVersion = ProductVersion(*file).value_or("");
    return true;
}

}  // namespace

CMMSysAppInstallPkgTable::CMMSysAppInstallPkgTable(RegData* store)
    : SysApplTable("sysApplInstallPkgTable", store, "CMMSysAppInstallPkgTable", kInstallPkgSource, 50,
                   sizeof(SysAppInsPkgData), TableData::Installed) {}

int CMMSysAppInstallPkgTable::GetAllInstances(snmpfw::MibInstanceList& instances) {
    SA_ENTER_EXIT("CMMSysAppInstallPkgTable::GetAllInstances",
                  "CMMSysAppInstallPkgTable::GetAllInstances(vector<CSnmpMibInstance*>)");
    if (Store()) Store()->GetAllInstalledPkgs(instances);
    return 1;
}

std::unique_ptr<snmpfw::CMMDataElement> CMMSysAppInstallPkgTable::SearchElement(const std::string& key, int column) {
    SA_ENTER_EXIT("CMMSysAppInstallPkgTable::SearchElement", "CMMSysAppInstallPkgTable::SearchElement(%s, %d)",
                  key.c_str(), column);
    auto row = std::make_unique<SysAppInsPkgData>();
    // ParseNumber turns the key into the 1-based package position, so "4" reads the fourth entry
    // of the store's package list.
    if (!Store() || !GetNextRegAppsEntry(*Store(), ParseNumber(key), *row)) {
        SA_ERROR("CMMSysAppInstallPkgTable::SearchElement: GetNextRegAppsEntry failed!", SA_E_FAIL);
        return nullptr;
    }
    return row;
}

}  // namespace sysappl
