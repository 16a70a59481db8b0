/*
 * Reads vorlog.ini line by line, trims each line and skips comments. A header selects which list
 * receives the lines after it; an unknown header, such as [Other], selects none, so its lines are
 * dropped until the next known header.
 */
#include "snapshot_list.h"

#include <sstream>

namespace {

std::string trimmed(const std::string& text) {
    // The carriage return is trimmed so that files with CRLF line ends parse the same way.
    const char* blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

SnapshotList parseSnapshotList(const std::string& text) {
    SnapshotList list;
    std::vector<std::string>* section = nullptr;
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = line.substr(1, line.size() - 2);
            section = name == "Services" ? &list.services
                      : name == "Versions" ? &list.versions
                      : name == "Registry" ? &list.registryKeys
                                           : nullptr;
            continue;
        }
        if (section) section->push_back(line);
    }
    return list;
}
