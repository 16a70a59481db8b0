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

// The collection base of the five providers. Its operations in the data object's slot order: GetElementSize,
// Reserved1, GetSize, IsCollection, GetCollectionCount, SearchElement, GetAllInstances, GetValue, SetValue,
// Reserved9 to Reserved15. No request reaches the sizes and the reserved slots.
class SysApplTable : public snmpfw::CMMDataCollection {
public:
    // className names the provider in traces, which name sourceFile; its count is the kit setting
    // "<className>Count".
    SysApplTable(std::string_view name, RegData* store, const char* className, const char* sourceFile,
                 int countDefault, size_t elementSize, TableData data);

    int GetElementSize() const { return static_cast<int>(elementSize_); }  // the size of one record object
    int Reserved1() const { return 0; }
    int GetSize() const;  // GetCollectionCount times GetElementSize
    // The configured count (a missing or 0 value: the default; a missing key leaves *count as it was).
    int GetCollectionCount(int* count) const;
    int Reserved9() const { return 0; }
    int Reserved10() const { return -1; }
    int Reserved11() const { return 0; }
    int Reserved12() const { return 0; }
    int Reserved13() const { return 0; }
    int Reserved14() const { return 0; }
    int Reserved15() const { return 0; }

    std::optional<uint64_t> InstancesVersion() const override;

protected:
    RegData* Store() const { return store_; }
    const char* ClassName() const { return className_; }
    // The table's ParseKey: the two- or three-number key, traced under the table's name; a key that does not
    // parse traces invalidKeyText.
    std::optional<std::pair<int, int>> ParseTwoNumberKey(const std::string& key, const char* invalidKeyText) const;
    std::optional<std::array<int, 3>> ParseThreeNumberKey(const std::string& key, const char* invalidKeyText) const;

private:
    template <class Parse>
    auto ParseKey(const std::string& key, const char* outArguments, const char* invalidKeyText, Parse parse) const;

    RegData* store_;
    const char* className_;
    const char* sourceFile_;
    int countDefault_;
    size_t elementSize_;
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
