#include "Registration.h"

#include "DataCollector.h"
#include "DataSvcInterfaces.h"
#include "GlobalData.h"
#include "PortTable.h"
#include "QuentaTable.h"
#include "SnmpTrap.h"

namespace datasvc {
namespace {

std::u16string guidText(const GUID& guid) {
    WCHAR text[64] = {};
    StringFromGUID2(guid, text, 64);
    return text;
}

struct ClassScripts {
    std::u16string dataCollector = classScript(u"DataCollector", CLSID_DataCollector, true);
    std::u16string globalData = classScript(u"GlobalData", CLSID_GlobalData, true);
    std::u16string quentaTableEntry = classScript(u"QuentaTableEntry", CLSID_QuentaTableEntry, true);
    std::u16string quentaTableHolder = classScript(u"QuentaTableHolder", CLSID_QuentaTableHolder, true);
    std::u16string snmpTrap = classScript(u"SnmpTrap", CLSID_SnmpTrap, true);
    std::u16string portTable = classScript(u"PortTable", CLSID_PortTableEntry, true);
    std::u16string portTableHolder = classScript(u"PortTableHolder", CLSID_PortTableHolder, false);
};

const ClassScripts& scripts() {
    static const ClassScripts all;
    return all;
}

}  // namespace

const char16_t appIdScript[] = uR"(HKCR
{
    NoRemove AppID
    {
        {BA2335F8-40AC-47B0-891B-5808E77591D7} = s 'DataSvc'
        'DataSvc.EXE'
        {
            val AppID = s '{BA2335F8-40AC-47B0-891B-5808E77591D7}'
        }
    }
})";

std::u16string classScript(std::u16string_view word, const CLSID& clsid, bool programmable) {
    const std::u16string name(word);
    const std::u16string clsidText = guidText(clsid);
    const std::u16string description = u"'" + name + u" Class'";
    return u"HKCR\n{\n"
           u"    DataSvc." + name + u".1 = s " + description + u"\n    {\n"
           u"        CLSID = s '" + clsidText + u"'\n    }\n"
           u"    DataSvc." + name + u" = s " + description + u"\n    {\n"
           u"        CLSID = s '" + clsidText + u"'\n"
           u"        CurVer = s 'DataSvc." + name + u".1'\n    }\n"
           u"    NoRemove CLSID\n    {\n"
           u"        ForceRemove " + clsidText + u" = s " + description + u"\n        {\n"
           u"            ProgID = s 'DataSvc." + name + u".1'\n"
           u"            VersionIndependentProgID = s 'DataSvc." + name + u"'\n" +
           (programmable ? u"            Programmable\n" : u"") +
           u"            LocalServer32 = s '\"%MODULE%\"'\n"
           u"            val AppID = s '" + guidText(APPID_DataSvc) + u"'\n"
           u"            TypeLib = s '" + guidText(LIBID_DATASVCLib) + u"'\n"
           u"        }\n    }\n}\n";
}

std::vector<win::com::ClassEntry> objectMapEntries() {
    const ClassScripts& all = scripts();
    return {
        win::com::classEntry<CDataCollector>(CLSID_DataCollector, all.dataCollector.c_str()),
        win::com::classEntry<CGlobalData>(CLSID_GlobalData, all.globalData.c_str()),
        win::com::classEntry<CQuentaTableEntry>(CLSID_QuentaTableEntry, all.quentaTableEntry.c_str()),
        win::com::classEntry<CQuentaTableHolder>(CLSID_QuentaTableHolder, all.quentaTableHolder.c_str()),
        win::com::classEntry<CSnmpTrap>(CLSID_SnmpTrap, all.snmpTrap.c_str()),
        win::com::classEntry<CPortTableEntry>(CLSID_PortTableEntry, all.portTable.c_str()),
        win::com::classEntry<CPortTableHolder>(CLSID_PortTableHolder, all.portTableHolder.c_str()),
    };
}

}  // namespace datasvc
