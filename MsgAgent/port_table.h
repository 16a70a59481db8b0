// The port table "quentaPort": one row per telephone port of the Quenta server, instance = the port's
// Number, copied from DataSvc and read again when stale or older than 60 s.
#pragma once

#include <string>

#include "datasvc_link.h"
#include "snapshot_table.h"

namespace msgagent {

// One port: columns 1 row number, 2 Number, 3 Integration, 4 Extension, 5-10 the six flags as truth values
// (1 true, 2 false), 11 State, 12 ObjectId.
class QuentaPortData : public snmpfw::CMMDataElement {
public:
    QuentaPortData(UINT rowNumber, const PortEntry& entry);
    int GetValue(int nIndex, void* out) override;
    int SetValue(int, void*) override { return 1; }

private:
    int32_t rowNumber_;
    int32_t number_;
    std::string state_;
    std::string integration_;
    std::string extension_;
    std::string objectId_;
    int32_t flags_[6];  // Enabled, AnswerCalls, MessageNotification, DialoutMWI, AMISDelivery, TRAPConnection
};

class CMMQuentaPortTable : public CMMSnapshotTable<QuentaPortData> {
public:
    static constexpr time_t kMaxAgeSeconds = 60;

    CMMQuentaPortTable(TableSource& source, Clock clock, const RequestCounter& requests);

    // Replaces the rows by DataSvc's current ports; 1 on success. Any failure keeps the rows there were and
    // marks the copy stale.
    int Refresh() override;

private:
    TableSource& source_;
};

}  // namespace msgagent
