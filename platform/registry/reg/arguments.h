// The reg tool's command lines: positional arguments and /options (or -options), some with a value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reg {

class Arguments {
public:
    // nullopt for an unknown or repeated option, or a valued option at the end.
    static std::optional<Arguments> parse(const std::vector<std::u16string>& args,
                                          std::initializer_list<std::u16string_view> flags,
                                          std::initializer_list<std::u16string_view> valued);

    const std::vector<std::u16string>& positional() const { return positional_; }
    bool has(std::u16string_view option) const { return options_.count(std::u16string(option)) != 0; }
    // The value of a valued option (options are named in lower case, without the slash).
    std::optional<std::u16string> value(std::u16string_view option) const;

private:
    std::vector<std::u16string> positional_;
    std::map<std::u16string, std::u16string> options_;
};

}  // namespace reg
