// What the five table providers share: the store, the collection count from the kit settings, the
// instances version that lets an entry list its rows again only after a refresh, and the key parsers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "reg_data.h"
#include "snmpfw/mm_data.h"

namespace sysappl {

enum class TableData { Installed, Running };

class SysApplTable : public snmpfw::CMMDataCollection {
public:
    SysApplTable(std::string_view name, RegData* store, const char* countValue, int countDefault, TableData data);

    // The configured count (a missing or 0 value: the default; a missing key leaves *count as it was).
    int GetCollectionCount(int* count) const;
    std::optional<uint64_t> InstancesVersion() const override;

protected:
    RegData* Store() const { return store_; }

private:
    RegData* store_;
    const char* countValue_;
    int countDefault_;
    TableData data_;
};

// Keys: the instance text of one row. Each part is read like atol (leading digits; none reads 0).
std::optional<std::pair<int, int>> ParseTwoNumbers(std::string_view key);
std::optional<std::array<int, 3>> ParseThreeNumbers(std::string_view key);
int ParseNumber(std::string_view text);

// Copies text with its terminator into a record's out buffer of the framework's read size; 1.
int CopyText(const std::string& text, void* out);
int CopyInteger(int32_t value, void* out);
int CopyOctets(const BYTE* octets, size_t count, void* out);

}  // namespace sysappl
