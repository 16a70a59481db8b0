#include "server_mib.h"

#include <string>

#include "global_data.h"
#include "method_trace.h"
#include "port_table.h"
#include "server_table.h"

namespace msgagent {
namespace {

UINT viewIds[] = {1, 3, 6, 1, 4, 1, 9, 9, 385, 1};
UINT enterpriseIds[] = {1, 3, 6, 1, 4, 1, 9, 9, 385, 0};

using snmpfw::ACCESS_READ_ONLY;

log4cxx::LoggerPtr EntryLogger() {
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CSnmpMibEntry");
    return logger;
}

class CSnmpQuentaMibEntry : public snmpfw::CSnmpMibEntry {
public:
    CSnmpQuentaMibEntry(snmpfw::CSnmpImpl* impl, const AsnObjectIdentifier* relativeOid, std::u16string_view name)
        : CSnmpMibEntry(impl, relativeOid, name) {
        MethodTrace trace(EntryLogger(), "CSnmpQuentaMibEntry::CSnmpQuentaMibEntry");
        addSubEntry(1, ACCESS_READ_ONLY, ASN_INTEGER);
        addSubEntry(2, ACCESS_READ_ONLY, ASN_OCTETSTRING);
        addSubEntry(3, ACCESS_READ_ONLY, ASN_OCTETSTRING);
    }
};

class CSnmpQuentaPortMibEntry : public snmpfw::CSnmpMibEntry {
public:
    CSnmpQuentaPortMibEntry(snmpfw::CSnmpImpl* impl, const AsnObjectIdentifier* relativeOid,
                            std::u16string_view name)
        : CSnmpMibEntry(impl, relativeOid, name) {
        MethodTrace trace(EntryLogger(), "CSnmpQuentaPortMibEntry::CSnmpQuentaPortMibEntry");
        addSubEntry(1, ACCESS_READ_ONLY, ASN_INTEGER);
        addSubEntry(2, ACCESS_READ_ONLY, ASN_INTEGER);
        addSubEntry(3, ACCESS_READ_ONLY, ASN_OCTETSTRING);
        addSubEntry(4, ACCESS_READ_ONLY, ASN_OCTETSTRING);
        for (int flag = 5; flag <= 10; ++flag) addSubEntry(flag, ACCESS_READ_ONLY, ASN_INTEGER);
        addSubEntry(11, ACCESS_READ_ONLY, ASN_OCTETSTRING);
        addSubEntry(12, ACCESS_READ_ONLY, ASN_OCTETSTRING);
    }
};

class CSnmpQuentaGlobalMibEntry : public snmpfw::CSnmpMibEntry {
public:
    CSnmpQuentaGlobalMibEntry(snmpfw::CSnmpImpl* impl, const AsnObjectIdentifier* relativeOid,
                              std::u16string_view name)
        : CSnmpMibEntry(impl, relativeOid, name) {
        MethodTrace trace(EntryLogger(), "CSnmpQuentaGlobalMibEntry::CSnmpQuentaGlobalMibEntry");
        for (int column = 1; column <= kGlobalColumns; ++column) addSubEntry(column, ACCESS_READ_ONLY, ASN_INTEGER);
    }
    int IsScalar() const override { return 1; }
    // The scalars are 1.0 to 23.0 whatever the data object holds.
    void InitializeInstances() override {
        MethodTrace trace(EntryLogger(), "CSnmpQuentaGlobalMibEntry::InitializeInstances");
        Instances().clear();
        for (int column = 1; column <= kGlobalColumns; ++column) AddInstance(std::to_string(column) + ".0");
    }
};

template <class Entry>
void Register(snmpfw::CSnmpImpl* impl, std::vector<UINT> relative, std::u16string_view name,
              std::unique_ptr<snmpfw::CMMData> data) {
    AsnObjectIdentifier oid{static_cast<UINT>(relative.size()), relative.data()};
    impl->addSnmpEntry(std::make_unique<Entry>(impl, &oid, name), std::move(data));
}

}  // namespace

AsnObjectIdentifier gServerMibView{10, viewIds};
AsnObjectIdentifier gServerMibEnterprise{10, enterpriseIds};

void InitSnmpImpl(snmpfw::CSnmpImpl* impl, const ServerMibSources& sources) {
    Register<CSnmpQuentaMibEntry>(impl, {1, 1, 1}, u"quentaTable",
                                  std::make_unique<CMMQuentaTable>(sources.tables, sources.clock, sources.requests));
    Register<CSnmpQuentaPortMibEntry>(
        impl, {1, 2, 1}, u"quentaPort",
        std::make_unique<CMMQuentaPortTable>(sources.tables, sources.clock, sources.requests));
    Register<CSnmpQuentaGlobalMibEntry>(impl, {2}, u"quentaGlobalInfo",
                                        std::make_unique<CMMQuentaGlobalData>(sources.globals, sources.requests));
}

}  // namespace msgagent
