// A server MIB table served from its own copy of DataSvc's rows. The copy is read again, at most once per
// request, while it is stale or older than the table's age limit; each table reads DataSvc in Refresh.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <log4cxx/logger.h>

#include "method_trace.h"
#include "refresh_gate.h"
#include "snmpfw/mm_data.h"

namespace msgagent {

template <class Row>
class CMMSnapshotTable : public snmpfw::CMMData {
public:
    int GetValue(int nIndex, const std::string& instanceText, void* out) override {
        LOG4CXX_DEBUG(logger_, className_ << "::GetValue nIndex = " << nIndex);
        Row* row = SearchElement(instanceText);
        if (!row) return 0;
        row->GetValue(nIndex, out);
        return 1;
    }
    int SetValue(int, const std::string&, void*) override { return 0; }
    int GetAllInstances(snmpfw::MibInstanceList& instances) override {
        MethodTrace trace(logger_, getAllInstancesName_.c_str());
        if (gate_.Due(stale_)) {
            LOG4CXX_DEBUG(logger_, "  Refreshing " << className_);
            Refresh();
        }
        for (const auto& row : rows_) instances.push_back(std::make_unique<snmpfw::CSnmpMibInstance>(row->GetName()));
        return 1;
    }
    int Initialize() override {
        MethodTrace trace(logger_, initializeName_.c_str());
        return Refresh();
    }
    // None while a read of DataSvc is due, so that the rows are listed (and read again) then; otherwise the
    // number of successful reads.
    std::optional<uint64_t> InstancesVersion() const override {
        if (gate_.Expired(stale_)) return std::nullopt;
        return rowsVersion_;
    }

    // Reads DataSvc's current list; 1 on success.
    virtual int Refresh() = 0;
    bool Stale() const { return stale_; }

protected:
    CMMSnapshotTable(std::u16string_view tableName, const char* className, time_t maxAgeSeconds, Clock clock,
                     const RequestCounter& requests)
        : snmpfw::CMMData(tableName),
          logger_(log4cxx::Logger::getLogger(className)),
          gate_(maxAgeSeconds, std::move(clock), requests),
          className_(className),
          getAllInstancesName_(className_ + "::GetAllInstances"),
          initializeName_(className_ + "::Initialize") {}

    // Every read of DataSvc, failed or not, restarts the age.
    void Attempted() { gate_.Attempted(); }
    void SetStale(bool stale) { stale_ = stale; }
    // The rows of a complete read, numbered from 1.
    template <class Entry>
    void Replace(const std::vector<Entry>& entries) {
        rows_.clear();
        rowsByName_.clear();
        UINT counter = 1;
        for (const Entry& entry : entries) {
            rows_.push_back(std::make_unique<Row>(counter++, entry));
            rowsByName_.emplace(rows_.back()->GetName(), rows_.back().get());  // the first row of a name wins
        }
        stale_ = false;
        ++rowsVersion_;
    }

    log4cxx::LoggerPtr logger_;

private:
    Row* SearchElement(const std::string& instanceText) const {
        auto row = rowsByName_.find(instanceText);
        return row == rowsByName_.end() ? nullptr : row->second;
    }

    RefreshGate gate_;
    std::string className_;
    std::string getAllInstancesName_, initializeName_;
    bool stale_ = true;
    uint64_t rowsVersion_ = 0;
    std::vector<std::unique_ptr<Row>> rows_;
    std::unordered_map<std::string, Row*> rowsByName_;
};

}  // namespace msgagent
