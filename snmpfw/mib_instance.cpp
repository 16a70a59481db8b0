#include "snmpfw/mib_instance.h"

#include "snmpfw/oid_text.h"
#include "win/text.h"

namespace snmpfw {

CSnmpMibInstance::CSnmpMibInstance(std::vector<UINT> name) : name_(std::move(name)) {}

CSnmpMibInstance::CSnmpMibInstance(std::string_view dottedText)
    : name_(ParseDottedText(dottedText).value_or(std::vector<UINT>{})) {}

CSnmpMibInstance::CSnmpMibInstance(std::u16string_view dottedText) : CSnmpMibInstance(win::toUtf8(dottedText)) {}

void CSnmpMibInstance::CollectLeaves(std::vector<UINT>& prefix, std::vector<std::vector<UINT>>& leaves) const {
    prefix.insert(prefix.end(), name_.begin(), name_.end());
    if (children_.empty()) {
        leaves.push_back(prefix);
    } else {
        for (const auto& child : children_) child->CollectLeaves(prefix, leaves);
    }
    prefix.resize(prefix.size() - name_.size());
}

}  // namespace snmpfw
