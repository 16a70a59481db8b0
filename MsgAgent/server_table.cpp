#include "server_table.h"

#include <cstring>

#include "agent_text.h"

namespace msgagent {
namespace {

// The framework's string buffer of this agent holds 255 bytes and the terminating zero.
void CopyText(const std::string& text, void* out) { std::memcpy(out, text.c_str(), text.size() + 1); }

}  // namespace

QuentaData::QuentaData(UINT rowNumber, const ServerEntry& entry)
    : snmpfw::CMMDataElement(std::to_string(rowNumber)),
      rowNumber_(static_cast<int32_t>(rowNumber)),
      name_(NarrowField(entry.name, 254)),
      version_(NarrowField(entry.version, 127)) {}

int QuentaData::GetValue(int nIndex, void* out) {
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("QuentaData");
    LOG4CXX_DEBUG(logger, "QuentaData::GetValue nIndex = " << nIndex);
    switch (nIndex) {
    case 1:
        *static_cast<int32_t*>(out) = rowNumber_;
        return 1;
    case 2:
        CopyText(name_, out);
        return 1;
    case 3:
        CopyText(version_, out);
        return 1;
    default:
        return 0;
    }
}

CMMQuentaTable::CMMQuentaTable(TableSource& source, Clock clock, const RequestCounter& requests)
    : CMMSnapshotTable(u"quentaTable", "CMMQuentaTable", kMaxAgeSeconds, std::move(clock), requests),
      source_(source) {}

int CMMQuentaTable::Refresh() {
    MethodTrace trace(logger_, "CMMQuentaTable::Refresh");
    Attempted();
    ListRead<ServerEntry> read = source_.ReadServers();
    switch (read.outcome) {
    case ListOutcome::HolderNotCreated:
        SetStale(true);
        LOG4CXX_ERROR(logger_, WithHr("Call to pQuentaData.CreateInstance(CLSID_QuentaTableHolder) failed", read.hr));
        return 0;
    case ListOutcome::EnumeratorFailed:
        SetStale(true);
        LOG4CXX_ERROR(logger_, WithHr("Call to pQuentaData->GetQuentaTableEnum(&pEnum) failed", read.hr));
        return 0;
    case ListOutcome::NextFailed:
        // The rows of the last complete read stay.
        LOG4CXX_ERROR(logger_, WithHr("Call tp pEnum->Next failed", read.hr));
        return 0;
    case ListOutcome::NoEnumerator:
        SetStale(false);
        return 1;
    case ListOutcome::Complete:
        break;
    }
    Replace(read.entries);
    return 1;
}

}  // namespace msgagent
