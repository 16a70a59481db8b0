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
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("QuentaPortData");
    LOG4CXX_DEBUG(logger, "QuentaPortData::GetValue nIndex = " << nIndex);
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
    : CMMSnapshotTable(u"quentaPort", "CMMQuentaPortTable", kMaxAgeSeconds, std::move(clock), requests),
      source_(source) {}

int CMMQuentaPortTable::Refresh() {
    MethodTrace trace(logger_, "CMMQuentaPortTable::Refresh");
    Attempted();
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
        // DataSvc's answer while the server is stopped: it has no ports. Asked again at the next request.
        LOG4CXX_DEBUG(logger_, WithHr("pEnum is NULL.  Port table is blank.", read.hr));
        Replace(std::vector<PortEntry>());
        SetStale(true);
        return 1;
    case ListOutcome::NextFailed:
        failure = "Call to pEnum->Next failed";
        break;
    case ListOutcome::Complete:
        break;
    }
    if (failure) {
        SetStale(true);
        LOG4CXX_ERROR(logger_, WithHr(failure, read.hr));
        return 0;
    }
    Replace(read.entries);
    return 1;
}

}  // namespace msgagent
