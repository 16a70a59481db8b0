#include "quenta/state.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include "win/files.h"
#include "win/text.h"

namespace quenta {

namespace {

// Takes the next word separated by blanks or tabs and moves rest past it: given " 2 state Busy" it
// returns "2" and leaves " state Busy". At the end it returns an empty view.
std::string_view nextWord(std::string_view& rest) {
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

// Keeps inner blanks, so "idle Idle now" yields "Idle now".
std::string_view restOfLine(std::string_view rest) {
    size_t start = rest.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view{} : rest.substr(start);
}

template <class T>
bool number(std::string_view word, T& value) {
    int base = 10;
    // from_chars accepts no 0x prefix, so the prefix is stripped and base 16 used: "0x10" gives
    // 16. The whole word must parse, so "12a" fails.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
        base = 16;
    }
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return error == std::errc() && end == word.data() + word.size();
}

void parsePortLine(std::string_view rest, State& state) {
    ULONG number = 0;
    // Port 0 and non-numbers are skipped. A valid number creates the port's override even for an
    // unknown key, and a later line for the same key wins.
    if (!quenta::number(nextWord(rest), number) || number == 0) return;
    std::string_view key = nextWord(rest);
    std::u16string value = win::toUtf16(restOfLine(rest));
    PortState& port = state.portOverrides[number];
    if (key == "state") {
        port.state = value;
    } else if (key == "caps") {
        ULONG caps = 0;
        if (quenta::number(win::toUtf8(value), caps)) port.caps = caps;
    } else if (key == "extension") {
        port.extension = value;
    } else if (key == "integration") {
        port.integration = value;
    }
}

// port-state and port-caps mark one port's reads as failing, and engine-call names a failing
// method. Any other word, such as the "database" that watchState checks, joins the plain fault
// set.
void parseFault(std::string_view rest, State& state) {
    std::string_view name = nextWord(rest);
    if (name == "port-state" || name == "port-caps") {
        ULONG number = 0;
        if (!quenta::number(nextWord(rest), number) || number == 0) return;
        PortState& port = state.portOverrides[number];
        (name == "port-state" ? port.stateFails : port.capsFails) = true;
        return;
    }
    if (name == "engine-call") {
        std::string_view method = nextWord(rest);
        if (!method.empty()) state.failingEngineCalls.insert(std::string(method));
        return;
    }
    if (!name.empty()) state.faults.insert(std::string(name));
}

// Tells whether anything in the state's folder changed since the last look, with one read of an inotify
// descriptor instead of a stat of the file per look. A change made before a look is always seen: the
// kernel queues its event as part of the change.
class FolderWatch {
public:
    FolderWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FolderWatch() {
        if (fd_ >= 0) close(fd_);
    }

    // True when the folder is watched and reported nothing since the last call. Else it (re)starts
    // watching, before the caller looks at the file.
    bool unchanged(const std::string& folder) {
        if (fd_ < 0) return false;
        // Events found here mean a change. The code falls through, drains what remains and re-adds
        // the watch, which for the same folder renews it.
        if (folder == folder_ && watching_ && !drain()) return true;
        drain();
        folder_ = folder;
        // A folder that doesn't exist can't be watched; watching_ stays false and every call goes
        // on to stat the file until a later add succeeds.
        watching_ = inotify_add_watch(fd_, folder.c_str(), changes) >= 0;
        return false;
    }

private:
    static constexpr uint32_t changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

    // The descriptor is non-blocking, so the loop ends when read finds the queue empty.
    bool drain() {  // true when events were read
        alignas(inotify_event) char buffer[4096];
        bool any = false;
        while (read(fd_, buffer, sizeof buffer) > 0) any = true;
        return any;
    }

    int fd_;
    std::string folder_;
    bool watching_ = false;
};

// The state file's last reading. Never destroyed: engine calls may still run on other threads while the
// process exits.
struct StateCache {
    std::mutex lock;
    std::string path;
    struct timespec time {};
    // -1 matches no real size, so the first comparison after a reset always rereads.
    off_t size = -1;
    ino_t inode = 0;
    State state;
    FolderWatch folder;
};

}  // namespace

PortState State::port(ULONG number) const {
    auto found = portOverrides.find(number);
    PortState port = found == portOverrides.end() ? PortState{} : found->second;
    // A port without its own extension gets 1000 plus its number, so port 2 answers "1002".
    if (port.extension.empty()) port.extension = win::toUtf16(std::to_string(1000 + number));
    return port;
}

std::filesystem::path quentaFolder() { return win::machineRoot() / "quenta"; }
std::filesystem::path statePath() { return quentaFolder() / "state"; }

State parseState(std::string_view text) {
    State state;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::string_view rest = line;
        // Everything from '#' on is a comment, and trailing blanks and the CR of CRLF files are
        // cut before the key is read.
        if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
        std::string_view key = nextWord(rest);
        if (key == "ports") {
            number(nextWord(rest), state.ports);
        } else if (key == "idle") {
            state.idleText = win::toUtf16(restOfLine(rest));
        } else if (key == "lang") {
            number(nextWord(rest), state.langId);
        } else if (key == "port") {
            parsePortLine(rest, state);
        } else if (key == "figure") {
            size_t index = 0;
            LONG value = 0;
            // Only indexes inside the fixed figures array are kept.
            if (number(nextWord(rest), index) && index < state.figures.size() && number(nextWord(rest), value))
                state.figures[index] = value;
        } else if (key == "fault") {
            parseFault(rest, state);
        } else if (key == "subsystem") {
            std::string_view word = nextWord(rest);
            std::string_view name = restOfLine(rest);
            // The word is stored second: "subsystem X the name" adds the pair ("the name", "X").
            if (!word.empty() && !name.empty()) state.subsystems.emplace_back(name, word);
        } else if (key == "engine-delay") {
            number(nextWord(rest), state.engineDelayMs);
        } else if (key == "service") {
            // Any word other than "stopped", or none, clears the flag, so a later line can undo an
            // earlier one.
            state.serviceStopped = nextWord(rest) == "stopped";
        }
    }
    return state;
}

State currentState() {
    static auto* cache = new StateCache;
    StateCache& last = *cache;

    const std::filesystem::path location = statePath();
    const std::string path = location.string();
    struct stat info {};
    std::lock_guard guard(last.lock);
    // The watch is trusted only for the path the cache was filled from, so a first call or a
    // changed root always checks the file.
    if (last.folder.unchanged(location.parent_path().string()) && path == last.path) return last.state;
    // With no file, the defaults are returned and the cache is reset, so the file is read as soon
    // as it appears.
    if (stat(path.c_str(), &info) != 0) {
        last.path.clear();
        last.size = -1;
        return State{};
    }
    // Reached when the watch saw something or can't watch; equal size, inode and nanosecond
    // modification time keep the cached reading. The inode catches a file swapped in by rename
    // with the same size and time.
    if (path == last.path && info.st_size == last.size && info.st_ino == last.inode &&
        info.st_mtim.tv_sec == last.time.tv_sec && info.st_mtim.tv_nsec == last.time.tv_nsec)
        return last.state;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    last.state = parseState(text.str());
    last.path = path;
    last.size = info.st_size;
    last.inode = info.st_ino;
    last.time = info.st_mtim;
    // Returns a copy, so a caller keeps its reading after the lock is released.
    return last.state;
}

// Writes a sibling .new file and renames it over the state file, so readers see the old or the new
// text whole, never a partial write.
void writeState(std::string_view text) {
    std::filesystem::create_directories(quentaFolder());
    const std::filesystem::path target = statePath();
    const std::filesystem::path temporary = target.string() + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
    }
    std::filesystem::rename(temporary, target);
}

}  // namespace quenta
