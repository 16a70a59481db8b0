#include "SysApplDataFile.h"

#include <algorithm>
#include <charconv>

#include "KitError.h"
#include "mdlVersion.h"

namespace {

std::string trimBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

std::optional<int32_t> wholeNumber(const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data() + (!text.empty() && text[0] == '+'), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The record of one line, or the reason it is damaged.
std::variant<std::string, SysApplRecord> recordOf(const std::string& type, const std::vector<std::string>& fields) {
    if (type == "appl") {
        if (fields.size() < 5) return std::string("an \"appl\" record needs 4 fields after its type");
        if (fields[1].empty()) return std::string("the application has no name");
        return SysApplApplication{fields[1], fields[2], fields[3], fields[4]};
    }
    if (fields.size() < 11) return std::string("an \"elem\" record needs 10 fields after its type");
    SysApplElement element{fields[1], fields[2], fields[3], fields[4], {}};
    if (element.application.empty() || element.name.empty()) return std::string("the element has no application or no name");
    for (size_t role = 0; role < element.roles.size(); ++role) {
        auto value = wholeNumber(fields[5 + role]);
        if (!value) return "role field " + std::to_string(5 + role) + " is not a whole number: \"" + fields[5 + role] + "\"";
        element.roles[role] = *value;
    }
    return element;
}

void traceLine(const std::string& line, const std::vector<std::string>& fields,
               const std::function<void(const std::string&)>& trace) {
    trace(std::string(122, '-'));
    trace("  Processing: " + line);
    for (size_t i = 0; i < fields.size(); ++i) trace("         " + std::to_string(i) + ":" + fields[i]);
}

}  // namespace

SysApplDataResult parseSysApplData(const std::string& text, const std::string& formattedServerVersion,
                                   const std::function<void(const std::string&)>& trace) {
    SysApplDataResult result;
    SysApplSection current;
    enum { Before, Matched, After } state = Before;
    int number = 0;
    for (const std::string& raw : linesOf(text)) {
        ++number;
        std::string line = trimBlanks(raw);
        if (line.empty() || line[0] == '\'') continue;
        std::vector<std::string> fields = splitTabs(line);
        if (lower(fields[0]) == "label") continue;
        traceLine(line, fields, trace);
        for (std::string& field : fields) field = trimBlanks(field);
        const std::string type = lower(fields[0]);
        const bool blank = std::ranges::all_of(fields, [](const std::string& field) { return field.empty(); });
        if (type == "label" || blank) continue;  // traced, nothing more
        auto damaged = [&](const std::string& why) {
            result.errors.push_back("line " + std::to_string(number) + ": " + why);
        };

        if (type == "version") {
            std::string formatted;
            try {
                if (fields.size() < 2 || fields[1].empty()) throw KitError(13, "no version");
                formatted = mdlVersion::formatVersionString(mdlVersion::parseVersionString(fields[1]));
            } catch (const KitError&) {
                damaged("the version \"" + (fields.size() > 1 ? fields[1] : std::string()) + "\" cannot be read");
                continue;
            }
            if (state == Matched) state = After;
            if (state != Before) continue;
            trace("  Processing: g_strFormattedQuentaVersion=" + formattedServerVersion + " strVersion=" + formatted);
            if (formatted <= formattedServerVersion) {  // sections for newer servers are passed over
                state = Matched;
                current.version = fields[1];
                trace("  Processing: Matching version found. Installing SysApplData to Registry");
            }
            continue;
        }
        if (type != "appl" && type != "elem") {
            damaged("unknown record type \"" + fields[0] + "\"");
            continue;
        }
        auto record = recordOf(type, fields);
        if (auto* why = std::get_if<std::string>(&record)) {
            damaged(*why);
            continue;
        }
        if (state == Matched) current.records.push_back(std::get<SysApplRecord>(std::move(record)));
    }
    if (state != Before) result.section = std::move(current);
    return result;
}
