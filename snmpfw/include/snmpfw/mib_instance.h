// A node of an entry's instance tree: a name relative to its parent and its children.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "win/snmp.h"

namespace snmpfw {

class CSnmpMibInstance;
using MibInstanceList = std::vector<std::unique_ptr<CSnmpMibInstance>>;

class CSnmpMibInstance {
public:
    explicit CSnmpMibInstance(std::vector<UINT> name);
    // From dotted decimal text ("4.0", "12"); a malformed text gives an empty name, which names no object.
    explicit CSnmpMibInstance(std::string_view dottedText);
    explicit CSnmpMibInstance(std::u16string_view dottedText);
    virtual ~CSnmpMibInstance() = default;

    const std::vector<UINT>& Name() const { return name_; }
    void AddChild(std::unique_ptr<CSnmpMibInstance> child) { children_.push_back(std::move(child)); }

    // Appends the full name of every leaf below this node (the node's own name when it has no children),
    // each prefixed by `prefix`.
    void CollectLeaves(std::vector<UINT>& prefix, std::vector<std::vector<UINT>>& leaves) const;

private:
    std::vector<UINT> name_;
    MibInstanceList children_;
};

}  // namespace snmpfw
