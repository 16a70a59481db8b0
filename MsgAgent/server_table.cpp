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
    : snmpfw::CMMData(std::u16string_view(u"quentaTable")),
      source_(source),
      gate_(kMaxAgeSeconds, std::move(clock), requests),
      logger_(log4cxx::Logger::getLogger("CMMQuentaTable")) {}

QuentaData* CMMQuentaTable::SearchElement(const std::string& instanceText) const {
    for (const auto& row : rows_)
        if (row->GetName() == instanceText) return row.get();
    return nullptr;
}

int CMMQuentaTable::GetValue(int nIndex, const std::string& instanceText, void* out) {
    QuentaData* row = SearchElement(instanceText);
    if (!row) return 0;
    row->GetValue(nIndex, out);
    return 1;
}

int CMMQuentaTable::GetAllInstances(snmpfw::MibInstanceList& instances) {
    if (gate_.Due(stale_)) {
        LOG4CXX_DEBUG(logger_, "  Refreshing CMMQuentaTable");
        Refresh();
    }
    for (const auto& row : rows_) instances.push_back(std::make_unique<snmpfw::CSnmpMibInstance>(row->GetName()));
    return 1;
}

int CMMQuentaTable::Refresh() {
    gate_.Attempted();
    ListRead<ServerEntry> read = source_.ReadServers();
    switch (read.outcome) {
    case ListOutcome::HolderNotCreated:
        stale_ = true;
        LOG4CXX_ERROR(logger_, WithHr("Call to pQuentaData.CreateInstance(CLSID_QuentaTableHolder) failed", read.hr));
        return 0;
    case ListOutcome::EnumeratorFailed:
        stale_ = true;
        LOG4CXX_ERROR(logger_, WithHr("Call to pQuentaData->GetQuentaTableEnum(&pEnum) failed", read.hr));
        return 0;
    case ListOutcome::NextFailed:
        // The rows of the last complete read stay.
        LOG4CXX_ERROR(logger_, WithHr("Call tp pEnum->Next failed", read.hr));
        return 0;
    case ListOutcome::NoEnumerator:
        stale_ = false;
        return 1;
    case ListOutcome::Complete:
        break;
    }
    rows_.clear();
    UINT counter = 1;
    for (const ServerEntry& entry : read.entries) rows_.push_back(std::make_unique<QuentaData>(counter++, entry));
    stale_ = false;
    ++rowsVersion_;
    return 1;
}

std::optional<uint64_t> CMMQuentaTable::InstancesVersion() const {
    if (gate_.Expired(stale_)) return std::nullopt;
    return rowsVersion_;
}

}  // namespace msgagent
