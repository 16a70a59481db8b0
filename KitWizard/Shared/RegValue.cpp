#include "RegValue.h"

#include <charconv>

std::string regText(const RegValue& value) {
    if (auto text = std::get_if<std::string>(&value)) return *text;
    if (auto number = std::get_if<int32_t>(&value)) return std::to_string(*number);
    return {};
}

int32_t regLong(const RegValue& value) {
    if (auto number = std::get_if<int32_t>(&value)) return *number;
    if (auto text = std::get_if<std::string>(&value)) {
        size_t start = text->find_first_not_of(' ');
        if (start == std::string::npos) return 0;
        int32_t result = 0;
        std::from_chars(text->data() + start, text->data() + text->size(), result);
        return result;
    }
    return 0;
}
