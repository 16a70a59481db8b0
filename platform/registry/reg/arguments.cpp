/*
 * Splits a reg command line into positional arguments and options. An option starts with '/' or
 * '-' followed by at least one character, and its name is lower-cased, so /V and -v match one
 * entry. A flag is stored with an empty value, and a valued option takes the next argument. An
 * unknown or repeated option, or a valued option with nothing after it, fails the whole parse.
 */
#include "arguments.h"

#include <algorithm>

#include "win/text.h"

namespace reg {

std::optional<Arguments> Arguments::parse(const std::vector<std::u16string>& args,
                                          std::initializer_list<std::u16string_view> flags,
                                          std::initializer_list<std::u16string_view> valued) {
    Arguments parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::u16string& arg = args[i];
        // A lone "/" or "-" counts as positional.
        if (arg.size() < 2 || (arg[0] != u'/' && arg[0] != u'-')) {
            parsed.positional_.push_back(arg);
            continue;
        }
        std::u16string name = win::toLower(std::u16string_view(arg).substr(1));
        if (parsed.options_.count(name)) return std::nullopt;
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            // operator[] inserts an empty value, which has() then finds.
            parsed.options_[name];
        } else if (std::find(valued.begin(), valued.end(), name) != valued.end() && i + 1 < args.size()) {
            // The next argument is taken even if it looks like an option, so "/d /x" gives d the
            // value "/x".
            parsed.options_[name] = args[++i];
        } else {
            return std::nullopt;
        }
    }
    return parsed;
}

std::optional<std::u16string> Arguments::value(std::u16string_view option) const {
    auto found = options_.find(std::u16string(option));
    if (found == options_.end()) return std::nullopt;
    return found->second;
}

}  // namespace reg
