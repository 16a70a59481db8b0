#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <optional>
#include "win/files.h"
#include "win/text.h"

namespace {

std::string trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The section name of a "[name]" line.
std::optional<std::string> sectionOf(const std::string& line) {
    std::string text = trim(line);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    return trim(std::string_view(text).substr(1, text.size() - 2));
}

std::optional<std::string> keyOf(const std::string& line) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return trim(std::string_view(line).substr(0, equals));
}

// The file's lines with the change made.
std::vector<std::string> applyChange(std::vector<std::string> lines, const std::string& section, LPCSTR key,
                                     LPCSTR value) {
    auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        std::optional<std::string> name = sectionOf(line);
        return name && sameName(*name, section);
    });
    if (start == lines.end()) {
        if (key && value) {
            lines.push_back("[" + section + "]");
            lines.push_back(std::string(key) + "=" + value);
        }
        return lines;
    }
    auto end = std::find_if(start + 1, lines.end(), [](const std::string& line) { return sectionOf(line).has_value(); });
    if (!key) {
        lines.erase(start, end);
        return lines;
    }
    auto found = std::find_if(start + 1, end, [&](const std::string& line) {
        std::optional<std::string> name = keyOf(line);
        return name && sameName(*name, key);
    });
    if (found != end) {
        if (value)
            *found = std::string(key) + "=" + value;
        else
            lines.erase(found);
    } else if (value) {
        lines.insert(end, std::string(key) + "=" + value);
    }
    return lines;
}

}  // namespace

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (!section || !fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<std::filesystem::path> path = win::hostPath(win::toUtf16(fileName));
    if (!path) return FALSE;
    std::vector<std::string> lines;
    {
        std::ifstream in(*path);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    lines = applyChange(std::move(lines), section, key, value);
    std::filesystem::path temporary = *path;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& line : lines) out << line << "\r\n";
        if (!out.flush()) {
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, *path, error);
    if (error) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
