#include "sysappl_mib.h"

#include "agent_trace.h"
#include "tables.h"

namespace sysappl {
namespace {

using snmpfw::ACCESS_READ_ONLY;

UINT kViewIds[] = {1, 3, 6, 1, 2, 1, 54, 1};

struct Column {
    int number;
    BYTE type;
};

// An entry that only declares its columns; every column is read-only (the package index, column 1 of the
// installed-package table, stores nothing, so it is not offered for writing). className names the entry
// class of the table in its constructor's traces.
class SysApplMibEntry : public snmpfw::CSnmpMibEntry {
public:
    SysApplMibEntry(snmpfw::CSnmpImpl* impl, const AsnObjectIdentifier* relativeOid, std::string_view name,
                    const char* className, std::initializer_list<Column> columns)
        : CSnmpMibEntry(impl, relativeOid, name) {
        std::string constructor = std::string(className) + "::" + className;
        SA_ENTER_EXIT(constructor.c_str(), "%s(CSnmpImpl, AsnObjectIdentifier, %s)", constructor.c_str(),
                      std::string(name).c_str());
        for (const Column& column : columns) addSubEntry(column.number, ACCESS_READ_ONLY, column.type);
    }
};

constexpr BYTE I = ASN_INTEGER, S = ASN_OCTETSTRING;

void AddTable(snmpfw::CSnmpImpl* impl, std::initializer_list<UINT> relative, const char* entryClass,
              std::initializer_list<Column> columns, std::unique_ptr<SysApplTable> provider) {
    std::vector<UINT> ids(relative);
    AsnObjectIdentifier oid{static_cast<UINT>(ids.size()), ids.data()};
    auto entry = std::make_unique<SysApplMibEntry>(impl, &oid, provider->GetName(), entryClass, columns);
    impl->addSnmpEntry(std::move(entry), std::move(provider));
}

}  // namespace

const AsnObjectIdentifier kSysApplView{8, kViewIds};

void InitSnmpImpl(snmpfw::CSnmpImpl* impl, RegData* store, CJavaSubsystemInfoHolder* engine) {
    SA_ENTER_EXIT("InitSnmpImpl", "InitSnmpImpl(CSnmpImpl)");
    AddTable(impl, {1, 1, 1}, "CSnmpSysAppInstallPkgMibEntry",
             {{1, I}, {2, S}, {3, S}, {4, S}, {5, S}, {6, S}, {7, S}},
             std::make_unique<CMMSysAppInstallPkgTable>(store));
    AddTable(impl, {1, 2, 1}, "CSnmpSysAppInstallElmMibEntry",
             {{1, I}, {2, S}, {3, I}, {4, S}, {5, S}, {6, I}, {7, I}, {8, S}, {9, S}, {10, I}, {11, I}},
             std::make_unique<CMMSysAppInstallElmTable>(store));
    AddTable(impl, {2, 1, 1}, "CSnmpSysAppRunMibEntry", {{1, I}, {2, S}, {3, I}},
             std::make_unique<CMMSysAppRunTable>(store, engine));
    AddTable(impl, {2, 3, 1}, "CSnmpSysAppElmRunMibEntry",
             {{1, I}, {2, I}, {3, I}, {4, I}, {5, S}, {6, I}, {7, S}, {8, S}, {9, I}, {10, I}, {11, I}, {12, S}},
             std::make_unique<CMMSysAppElmRunTable>(store));
    AddTable(impl, {3, 1, 1}, "CSnmpSysAppMapMibEntry", {{1, I}, {2, I}},
             std::make_unique<CMMSysAppMapTable>(store));
}

}  // namespace sysappl
