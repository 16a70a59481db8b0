// The port table "quentaPort": one row per telephone port of the Quenta server, instance = the port's
// Number, copied from DataSvc and read again when stale or older than 60 s.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <log4cxx/logger.h>

#include "datasvc_link.h"
#include "refresh_gate.h"
#include "snmpfw/mm_data.h"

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

class CMMQuentaPortTable : public snmpfw::CMMData {
public:
    static constexpr time_t kMaxAgeSeconds = 60;

    CMMQuentaPortTable(TableSource& source, Clock clock, const RequestCounter& requests);

    int GetValue(int nIndex, const std::string& instanceText, void* out) override;
    int SetValue(int, const std::string&, void*) override { return 0; }
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    int Initialize() override { return Refresh(); }
    // None while a read of DataSvc is due, so that the rows are listed (and read again) then; otherwise the
    // number of successful reads.
    std::optional<uint64_t> InstancesVersion() const override;

    // Replaces the rows by DataSvc's current ports; 1 on success. Any failure keeps the rows there were and
    // marks the copy stale.
    int Refresh();
    bool Stale() const { return stale_; }

private:
    QuentaPortData* SearchElement(const std::string& instanceText) const;

    TableSource& source_;
    RefreshGate gate_;
    bool stale_ = true;
    uint64_t rowsVersion_ = 0;
    std::vector<std::unique_ptr<QuentaPortData>> rows_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace msgagent
