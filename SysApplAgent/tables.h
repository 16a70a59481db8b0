// The five table providers of the system-application MIB.
#pragma once

#include <memory>

#include "table_provider.h"

namespace sysappl {

class CJavaSubsystemInfoHolder;

class CMMSysAppInstallPkgTable : public SysApplTable {
public:
    explicit CMMSysAppInstallPkgTable(RegData* store);
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    std::unique_ptr<snmpfw::CMMDataElement> SearchElement(const std::string& key, int column) override;
};

class CMMSysAppInstallElmTable : public SysApplTable {
public:
    explicit CMMSysAppInstallElmTable(RegData* store);
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    std::unique_ptr<snmpfw::CMMDataElement> SearchElement(const std::string& key, int column) override;
};

class CMMSysAppRunTable : public SysApplTable {
public:
    CMMSysAppRunTable(RegData* store, CJavaSubsystemInfoHolder* engine);
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    std::unique_ptr<snmpfw::CMMDataElement> SearchElement(const std::string& key, int column) override;

private:
    CJavaSubsystemInfoHolder* engine_;
};

class CMMSysAppElmRunTable : public SysApplTable {
public:
    explicit CMMSysAppElmRunTable(RegData* store);
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    std::unique_ptr<snmpfw::CMMDataElement> SearchElement(const std::string& key, int column) override;
};

class CMMSysAppMapTable : public SysApplTable {
public:
    explicit CMMSysAppMapTable(RegData* store);
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    std::unique_ptr<snmpfw::CMMDataElement> SearchElement(const std::string& key, int column) override;
};

}  // namespace sysappl
