#include "service_context.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "channel_protocol.h"
#include "win/text.h"

extern char** environ;

namespace win::svc {
namespace {

constexpr mode_t kServiceUmask = 022;
constexpr int kServiceNice = 0;
constexpr char kStandardPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr char kStandardLanguage[] = "C.UTF-8";  // the platform's narrow text is UTF-8

// Options of the sanitizer runtime that a sanitizer build's programs run under, service processes included.
constexpr std::string_view kSanitizerOptions[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"};
constexpr std::string_view kPlatformPrefix = "ORVIK_";

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The platform's own variables: the machine root and the platform's switches, and the sanitizer's options.
bool platformVariable(std::string_view name) {
    if (name == kStartChannelVariable) return false;
    return name.starts_with(kPlatformPrefix) ||
           std::find(std::begin(kSanitizerOptions), std::end(kSanitizerOptions), name) != std::end(kSanitizerOptions);
}

// Adds the entry, replacing a variable whose name differs in case only (names are case-insensitive).
void setEntry(std::vector<std::string>& entries, std::string entry) {
    const std::u16string name = toUtf16(nameOf(entry));
    std::erase_if(entries, [&](const std::string& other) { return equalNoCase(toUtf16(nameOf(other)), name); });
    entries.push_back(std::move(entry));
}

// The home folder of the user the process runs as, from the password database; "/" when it has none.
std::string homeFolder() {
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !*entry.pw_dir)
        return "/";
    return entry.pw_dir;
}

}  // namespace

std::vector<std::string> serviceEnvironment(const std::vector<std::u16string>& ownEntries, int channelFd) {
    std::vector<std::string> entries{std::string("PATH=") + kStandardPath, "HOME=" + homeFolder(),
                                     std::string("LANG=") + kStandardLanguage};
    for (const std::u16string& own : ownEntries) {
        const size_t equals = own.find(u'=');
        if (equals != 0 && equals != std::u16string::npos) setEntry(entries, toUtf8(own));
    }
    for (char** entry = environ; *entry; ++entry)
        if (platformVariable(nameOf(*entry))) setEntry(entries, *entry);
    entries.push_back(std::string(kStartChannelVariable) + "=" + std::to_string(channelFd));
    return entries;
}

void enterServiceContext() {
    ::umask(kServiceUmask);
    (void)::setpriority(PRIO_PROCESS, 0, kServiceNice);
    rlimit openFiles{kServiceOpenFiles, kServiceOpenFiles};
    if (::setrlimit(RLIMIT_NOFILE, &openFiles) == 0 || ::getrlimit(RLIMIT_NOFILE, &openFiles) != 0) return;
    // A hard limit below the figure that the caller may not raise: all of it.
    openFiles.rlim_cur = openFiles.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &openFiles);
}

}  // namespace win::svc
