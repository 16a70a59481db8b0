// The server table "quentaTable": DataSvc's list of Quenta servers, one row per server with its row number,
// name and version, copied from DataSvc and read again when stale or older than 65 s.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <log4cxx/logger.h>

#include "datasvc_link.h"
#include "refresh_gate.h"
#include "snmpfw/mm_data.h"

namespace msgagent {

// One server: column 1 the row number, 2 the name (254 bytes at most), 3 the version (127 at most).
class QuentaData : public snmpfw::CMMDataElement {
public:
    QuentaData(UINT rowNumber, const ServerEntry& entry);
    int GetValue(int nIndex, void* out) override;
    int SetValue(int, void*) override { return 1; }

private:
    int32_t rowNumber_;
    std::string name_;
    std::string version_;
};

class CMMQuentaTable : public snmpfw::CMMData {
public:
    static constexpr time_t kMaxAgeSeconds = 65;

    CMMQuentaTable(TableSource& source, Clock clock, const RequestCounter& requests);

    int GetValue(int nIndex, const std::string& instanceText, void* out) override;
    int SetValue(int, const std::string&, void*) override { return 0; }
    // Reads DataSvc again first when the copy is stale or too old.
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    int Initialize() override { return Refresh(); }
    // None while a read of DataSvc is due, so that the rows are listed (and read again) then; otherwise the
    // number of successful reads.
    std::optional<uint64_t> InstancesVersion() const override;

    // Replaces the rows by DataSvc's current list; 1 on success. A failed read keeps the rows there were.
    int Refresh();
    bool Stale() const { return stale_; }

private:
    QuentaData* SearchElement(const std::string& instanceText) const;

    TableSource& source_;
    RefreshGate gate_;
    bool stale_ = true;
    uint64_t rowsVersion_ = 0;
    std::vector<std::unique_ptr<QuentaData>> rows_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace msgagent
