// The global group "quentaGlobalInfo": 23 scalars, each read from DataSvc's GlobalData object at every
// request; a figure that cannot be read is served as no value (genErr).
#pragma once

#include <memory>
#include <string>

#include <log4cxx/logger.h>

#include "datasvc_link.h"
#include "snmpfw/mm_data.h"

namespace msgagent {

constexpr int kGlobalColumns = 23;

// The one row of the group: reads one property per column through its GlobalData reference.
class QuentaGlobalData : public snmpfw::CMMDataElement {
public:
    explicit QuentaGlobalData(GlobalDataSource& source);

    // Creates the GlobalData object and reads every column but 3 once.
    void Init();
    // Stores the column's figure at out; 0 (no value) when it cannot be read.
    int GetValue(int nIndex, void* out) override;

    // The column's figure, or -1 when there is none.
    int32_t ReadColumn(int column);

private:
    GlobalDataSource& source_;
    log4cxx::LoggerPtr logger_;
};

class CMMQuentaGlobalData : public snmpfw::CMMData {
public:
    explicit CMMQuentaGlobalData(GlobalDataSource& source);

    int GetValue(int nIndex, const std::string& instanceText, void* out) override;
    int SetValue(int, const std::string&, void*) override { return 0; }
    // The group's instances are fixed (1.0 to 23.0) by its entry.
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    std::optional<uint64_t> InstancesVersion() const override { return 0; }
    int Initialize() override;

private:
    GlobalDataSource& source_;
    std::unique_ptr<QuentaGlobalData> row_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace msgagent
