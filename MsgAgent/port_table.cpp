#include "port_table.h"

#include <cstring>

#include "agent_text.h"

namespace msgagent {
namespace {

int32_t TruthValue(LONG flag) { return flag == 1 ? 1 : 2; }

void CopyText(const std::string& text, void* out) { std::memcpy(out, text.c_str(), text.size() + 1); }

}  // namespace

QuentaPortData::QuentaPortData(UINT rowNumber, const PortEntry& entry)
    : snmpfw::CMMDataElement(std::to_string(static_cast<UINT>(entry.number))),
      rowNumber_(static_cast<int32_t>(rowNumber)),
      number_(entry.number),
      state_(NarrowField(entry.state, 254)),
      integration_(NarrowField(entry.integration, 127)),
      extension_(NarrowField(entry.extension, 127)),
      objectId_(NarrowField(entry.objectId, 39)),
      flags_{TruthValue(entry.enabled),      TruthValue(entry.answerCalls),  TruthValue(entry.messageNotification),
             TruthValue(entry.dialoutMwi), TruthValue(entry.amisDelivery), TruthValue(entry.trapConnection)} {}

int QuentaPortData::GetValue(int nIndex, void* out) {
    auto* number = static_cast<int32_t*>(out);
    switch (nIndex) {
    case 1: *number = rowNumber_; return 1;
    case 2: *number = number_; return 1;
    case 3: CopyText(integration_, out); return 1;
    case 4: CopyText(extension_, out); return 1;
    case 5: case 6: case 7: case 8: case 9: case 10: *number = flags_[nIndex - 5]; return 1;
    case 11: CopyText(state_, out); return 1;
    case 12: CopyText(objectId_, out); return 1;
    default: return 0;
    }
}

CMMQuentaPortTable::CMMQuentaPortTable(TableSource& source, Clock clock, const RequestCounter& requests)
    : snmpfw::CMMData(std::u16string_view(u"quentaPort")),
      source_(source),
      gate_(kMaxAgeSeconds, std::move(clock), requests),
      logger_(log4cxx::Logger::getLogger("CMMQuentaPortTable")) {}

QuentaPortData* CMMQuentaPortTable::SearchElement(const std::string& instanceText) const {
    for (const auto& row : rows_)
        if (row->GetName() == instanceText) return row.get();
    return nullptr;
}

int CMMQuentaPortTable::GetValue(int nIndex, const std::string& instanceText, void* out) {
    QuentaPortData* row = SearchElement(instanceText);
    if (!row) return 0;
    row->GetValue(nIndex, out);
    return 1;
}

int CMMQuentaPortTable::GetAllInstances(snmpfw::MibInstanceList& instances) {
    if (gate_.Due(stale_)) {
        LOG4CXX_DEBUG(logger_, "  Refreshing CMMQuentaPortTable");
        Refresh();
    }
    for (const auto& row : rows_) instances.push_back(std::make_unique<snmpfw::CSnmpMibInstance>(row->GetName()));
    return 1;
}

int CMMQuentaPortTable::Refresh() {
    gate_.Attempted();
    ListRead<PortEntry> read = source_.ReadPorts();
    const char* failure = nullptr;
    switch (read.outcome) {
    case ListOutcome::HolderNotCreated:
        failure = "Call to pPortTableData.CreateInstance(CLSID_PortTableHolder) failed";
        break;
    case ListOutcome::EnumeratorFailed:
        failure = "Call to pPortTableData->GetPortTableEnum(&pEnum) failed";
        break;
    case ListOutcome::NoEnumerator:
        failure = "pEnum is NULL.  Port table is blank.";
        break;
    case ListOutcome::NextFailed:
        failure = "Call to pEnum->Next failed";
        break;
    case ListOutcome::Complete:
        break;
    }
    if (failure) {
        stale_ = true;
        LOG4CXX_ERROR(logger_, WithHr(failure, read.hr));
        return 0;
    }
    rows_.clear();
    UINT counter = 1;
    for (const PortEntry& entry : read.entries) rows_.push_back(std::make_unique<QuentaPortData>(counter++, entry));
    stale_ = false;
    ++rowsVersion_;
    return 1;
}

std::optional<uint64_t> CMMQuentaPortTable::InstancesVersion() const {
    if (gate_.Expired(stale_)) return std::nullopt;
    return rowsVersion_;
}

}  // namespace msgagent
