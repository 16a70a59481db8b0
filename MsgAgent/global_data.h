// The global group "quentaGlobalInfo": 23 scalars, each read from DataSvc's GlobalData object once per
// request, however many varbinds name it or pass over it; a figure that cannot be read is served as no value
// (genErr).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <log4cxx/logger.h>

#include "datasvc_link.h"
#include "refresh_gate.h"
#include "snmpfw/mm_data.h"

namespace msgagent {

constexpr int kGlobalColumns = 23;

// The one row of the group: reads one property per column through its GlobalData reference.
class QuentaGlobalData : public snmpfw::CMMDataElement {
public:
    QuentaGlobalData(GlobalDataSource& source, const RequestCounter& requests);

    // Creates the GlobalData object and reads every column but 3 once.
    void Init();
    // Stores the column's figure of this request at out; 0 (no value) when it cannot be read.
    int GetValue(int nIndex, void* out) override;

    // The column's figure read from DataSvc now, or -1 when there is none.
    int32_t ReadColumn(int column);

private:
    // The column's figure as first read in the current request.
    int32_t FigureOfRequest(int column);

    GlobalDataSource& source_;
    const RequestCounter& requests_;
    uint64_t figuresRequest_ = UINT64_MAX;
    std::array<std::optional<int32_t>, kGlobalColumns> figures_;
    log4cxx::LoggerPtr logger_;
};

class CMMQuentaGlobalData : public snmpfw::CMMData {
public:
    CMMQuentaGlobalData(GlobalDataSource& source, const RequestCounter& requests);

    int GetValue(int nIndex, const std::string& instanceText, void* out) override;
    int SetValue(int, const std::string&, void*) override { return 0; }
    // The group's instances are fixed (1.0 to 23.0) by its entry.
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    std::optional<uint64_t> InstancesVersion() const override { return 0; }
    int Initialize() override;

private:
    GlobalDataSource& source_;
    const RequestCounter& requests_;
    std::unique_ptr<QuentaGlobalData> row_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace msgagent
