#include "table_provider.h"

#include <cstdlib>
#include <cstring>

#include "agent_trace.h"
#include "registry_reader.h"

namespace sysappl {

SysApplTable::SysApplTable(std::string_view name, RegData* store, const char* className, const char* sourceFile,
                           int countDefault, size_t elementSize, TableData data)
    : CMMDataCollection(snmpfw::kSysApplAgentVariant, name),
      store_(store),
      className_(className),
      sourceFile_(sourceFile),
      countDefault_(countDefault),
      elementSize_(elementSize),
      data_(data) {}

int SysApplTable::GetSize() const {
    int count = 0;
    GetCollectionCount(&count);
    return count * GetElementSize();
}

int SysApplTable::GetCollectionCount(int* count) const {
    std::string name = std::string(className_) + "::GetCollectionCount";
    SA_ENTER_EXIT_IN(sourceFile_, name.c_str(), "%s(int*)", name.c_str());
    RegistryKey settings;
    if (settings.Open(kKitSettingsKey) == ERROR_SUCCESS) {
        std::optional<DWORD> value = settings.Dword((std::string(className_) + "Count").c_str());
        *count = value && *value ? static_cast<int>(*value) : countDefault_;
    }
    SA_TRACE_IN(sourceFile_, SNMP_LOG_TRACE, "%s: Count=[%d]", name.c_str(), *count);
    return 1;
}

template <class Parse>
auto SysApplTable::ParseKey(const std::string& key, const char* outArguments, const char* invalidKeyText,
                            Parse parse) const {
    std::string name = std::string(className_) + "::ParseKey";
    SA_ENTER_EXIT_IN(sourceFile_, name.c_str(), "%s(%s, %s)", name.c_str(), key.c_str(), outArguments);
    auto numbers = parse(key);
    if (!numbers) SA_ERROR_IN(sourceFile_, invalidKeyText, SA_E_FAIL);
    return numbers;
}

std::optional<std::pair<int, int>> SysApplTable::ParseTwoNumberKey(const std::string& key,
                                                                   const char* invalidKeyText) const {
    return ParseKey(key, "int*, int*", invalidKeyText, ParseTwoNumbers);
}

std::optional<std::array<int, 3>> SysApplTable::ParseThreeNumberKey(const std::string& key,
                                                                    const char* invalidKeyText) const {
    return ParseKey(key, "int*, int*, int*", invalidKeyText, ParseThreeNumbers);
}

std::optional<uint64_t> SysApplTable::InstancesVersion() const {
    if (!store_) return std::nullopt;
    store_->UpdateRegAsNeeded();
    if (data_ == TableData::Installed) return store_->RegistryGeneration();
    store_->UpdateProcAsNeeded();
    return (store_->RegistryGeneration() << 32) | (store_->ProcessGeneration() & 0xFFFFFFFFu);
}

int ParseNumber(std::string_view text) { return static_cast<int>(std::atol(std::string(text).c_str())); }

std::optional<std::pair<int, int>> ParseTwoNumbers(std::string_view key) {
    size_t dot = key.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return std::pair{ParseNumber(key.substr(0, dot)), ParseNumber(key.substr(dot + 1))};
}

std::optional<std::array<int, 3>> ParseThreeNumbers(std::string_view key) {
    constexpr size_t kLongestKey = 27;
    if (key.size() > kLongestKey) return std::nullopt;
    size_t first = key.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = key.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return std::array{ParseNumber(key.substr(0, first)), ParseNumber(key.substr(first + 1, second - first - 1)),
                      ParseNumber(key.substr(second + 1))};
}

int CopyText(const std::string& text, void* out) {
    size_t capacity = snmpfw::kSysApplAgentVariant.readBufferBytes;
    size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), length);
    static_cast<char*>(out)[length] = '\0';
    return 1;
}

int CopyInteger(int32_t value, void* out) {
    std::memcpy(out, &value, sizeof value);
    return 1;
}

int CopyOctets(const BYTE* octets, size_t count, void* out) {
    std::memcpy(out, octets, count);
    return static_cast<int>(count);
}

}  // namespace sysappl
