// An in-memory data object for the framework's tests: rows by instance text, values by column.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "snmpfw/mm_data.h"

namespace snmpfw::testing {

using Value = std::variant<int32_t, std::string>;

class MemoryTable : public CMMData {
public:
    explicit MemoryTable(std::string_view name) : CMMData(name) {}
    explicit MemoryTable(std::u16string_view name) : CMMData(name) {}

    void AddRow(const std::string& instance, std::map<int, Value> values) {
        order_.push_back(instance);
        rows_[instance] = std::move(values);
    }
    void RemoveRow(const std::string& instance) {
        std::erase(order_, instance);
        rows_.erase(instance);
    }
    // Listed as an instance but gone when read, as a row removed between the two calls.
    std::set<std::string> vanished;
    // Rows whose writes the table refuses.
    std::set<std::string> refused;
    // The instances version the table reports, and how often it listed its rows.
    std::optional<uint64_t> version;
    int listings = 0;
    // Result a string read returns instead of 1 (an octet count), by column.
    std::map<int, int> octetCounts;

    const Value* Find(const std::string& instance, int column) const {
        auto row = rows_.find(instance);
        if (row == rows_.end()) return nullptr;
        auto value = row->second.find(column);
        return value == row->second.end() ? nullptr : &value->second;
    }

    int GetValue(int nIndex, const std::string& instanceText, void* out) override {
        const Value* value = vanished.count(instanceText) ? nullptr : Find(instanceText, nIndex);
        if (!value) return 0;
        if (auto* number = std::get_if<int32_t>(value)) {
            *static_cast<int32_t*>(out) = *number;
            return 1;
        }
        const std::string& text = std::get<std::string>(*value);
        std::memcpy(out, text.data(), text.size());
        auto count = octetCounts.find(nIndex);
        return count == octetCounts.end() ? 1 : count->second;
    }

    int CheckValue(int nIndex, const std::string& instanceText, void*) override {
        auto row = rows_.find(instanceText);
        return row != rows_.end() && !refused.count(instanceText) && row->second.count(nIndex);
    }

    int SetValue(int nIndex, const std::string& instanceText, void* in) override {
        if (!CheckValue(nIndex, instanceText, in)) return 0;
        Value& value = rows_[instanceText][nIndex];
        if (std::holds_alternative<int32_t>(value))
            value = *static_cast<int32_t*>(in);
        else
            value = std::string(static_cast<const char*>(in));
        return 1;
    }

    std::optional<uint64_t> InstancesVersion() const override { return version; }

    int GetAllInstances(MibInstanceList& instances) override {
        ++listings;
        for (const auto& instance : order_) instances.push_back(std::make_unique<CSnmpMibInstance>(instance));
        return 1;
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::map<int, Value>> rows_;
};

}  // namespace snmpfw::testing
