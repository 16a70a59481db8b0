/*
 * Test fixture for the event log tests. Each test starts in a fresh machine root where SetUp
 * registers the two test sources in the registry. The tests then report events through the event
 * log API, read them back whole, and launch the peer executable to act as a second process on the
 * same store. The peer's exit code and captured standard output let tests check what another
 * process wrote or read.
 */
#include "eventlog_fixture.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "win/files.h"
#include "win/registry.h"

extern char** environ;

namespace eventlog_test {

void EventLogTest::SetUp() {
    registerSource(u"Application", u"OrvikTest");
    registerSource(u"System", u"nbr");
}

void EventLogTest::registerSource(const std::u16string& log, const std::u16string& source) {
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + log + u"\\" + source;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The message file path is stored as REG_EXPAND_SZ, and its byte count includes the
    // terminating null, so "C:\x" takes (4 + 1) * 2 = 10 bytes.
    std::u16string file = win::windowsPath(TEST_MESSAGES_PATH);
    ASSERT_EQ(RegSetValueExW(key, u"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                             static_cast<DWORD>((file.size() + 1) * 2)),
              ERROR_SUCCESS);
    DWORD types = 7;
    ASSERT_EQ(RegSetValueExW(key, u"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void EventLogTest::report(const char16_t* source, DWORD id, std::vector<std::u16string> strings,
                          std::vector<uint8_t> data) {
    HANDLE log = RegisterEventSourceW(nullptr, source);
    ASSERT_NE(log, nullptr) << GetLastError();
    std::vector<LPCWSTR> pointers;
    for (const auto& s : strings) pointers.push_back(s.c_str());
    EXPECT_TRUE(ReportEventW(log, EVENTLOG_INFORMATION_TYPE, 3, id, nullptr, static_cast<WORD>(pointers.size()),
                             static_cast<DWORD>(data.size()), pointers.data(), data.empty() ? nullptr : data.data()))
        << GetLastError();
    EXPECT_TRUE(DeregisterEventSource(log));
}

std::vector<std::vector<uint8_t>> EventLogTest::readAll(const char16_t* logName) {
    std::vector<std::vector<uint8_t>> records;
    HANDLE log = OpenEventLogW(nullptr, logName);
    EXPECT_NE(log, nullptr);
    // The buffer starts at 16 bytes, so the first read fails with ERROR_INSUFFICIENT_BUFFER and
    // the buffer grows to the size the API asked for.
    std::vector<uint8_t> buffer(16);
    while (true) {
        DWORD read = 0, needed = 0;
        if (!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &read, &needed)) {
            // Any other failure ends the loop, and the check after the loop requires that failure
            // to be the end of the log.
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
            buffer.resize(needed);
            continue;
        }
        for (DWORD at = 0; at < read;) {
            auto record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
            // Records lie back to back in the buffer, and each one's Length field gives the offset
            // of the next.
            records.emplace_back(buffer.data() + at, buffer.data() + at + record->Length);
            at += record->Length;
        }
    }
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    CloseEventLog(log);
    return records;
}

int EventLogTest::runPeer(const std::vector<std::string>& args, std::string* out) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // The child closes its copy of the read end and writes its stdout into the pipe.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv{const_cast<char*>(EVENTLOG_PEER)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, EVENTLOG_PEER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or read would never return 0 when the
    // peer exits.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    // Output until the peer closes it, for at most 30 seconds; then the peer is killed.
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        // A poll timeout or error just re-checks the deadline; read returning 0 (EOF) or an error
        // ends the collection.
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        output.append(chunk, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    // Only a peer still running at the deadline is killed; waitpid then reaps it in every case.
    if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = output;
    // A peer killed by a signal, or one that could not be spawned, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace eventlog_test
