// The server table "quentaTable": DataSvc's list of Quenta servers, one row per server with its row number,
// name and version, copied from DataSvc and read again when stale or older than 65 s.
#pragma once

#include <string>

#include "datasvc_link.h"
#include "snapshot_table.h"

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

class CMMQuentaTable : public CMMSnapshotTable<QuentaData> {
public:
    static constexpr time_t kMaxAgeSeconds = 65;

    CMMQuentaTable(TableSource& source, Clock clock, const RequestCounter& requests);

    // Replaces the rows by DataSvc's current list; 1 on success. A failed read keeps the rows there were.
    int Refresh() override;

private:
    TableSource& source_;
};

}  // namespace msgagent
