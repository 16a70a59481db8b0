// Named objects of the machine: one record file and one FIFO per name under <root>/objects.
//
// Every process that holds a name keeps a shared flock on its record file. A record that nobody
// holds (an exclusive flock succeeds) is stale: it is removed, whether its last holder closed it or
// crashed. Opening, creating and the last close in a process take an exclusive flock on
// <root>/objects/.lock so that they never race. Files are created for the owning user only, and a
// file not owned by this user or root, or open to others, is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "signal_cell.h"
#include "win/base.h"

namespace win::sync {

// Checks a name given to Create*/Open*: null or empty means unnamed (an empty string comes back),
// "Global\" and "Local\" are dropped. False with the Windows error set for a name that cannot be.
bool canonicalName(LPCWSTR name, std::u16string& canonical);

// The held files of one named object. Everything of this process that uses the name shares one entry.
class NamedEntry : public SignalCell {
public:
    static constexpr off_t kDataOffset = 65536;  // a mapping's data follows the header, page aligned

    NamedEntry(std::string recordPath, std::string fifoPath, uint64_t hash, int recordFd, void* header, int fifoFd);
    ~NamedEntry() override;
    NamedEntry(const NamedEntry&) = delete;
    NamedEntry& operator=(const NamedEntry&) = delete;

    ObjectType type() const;
    std::u16string_view name() const;
    uint64_t dataSize() const;
    bool dataReadOnly() const;
    int recordFd() const { return recordFd_; }
    SignalRecord& record() override;
    // Removes the files now if no other process holds the name (at exit; the entry stays usable).
    void unlinkIfLastHolder();
    LevelFd& level() override { return *level_; }
    // Waits for named objects take slots of the machine's table, opened with the entry.
    WaitTable* waitTable() override { return machineTable_; }
    MemberId memberId() const override { return {hash_, true}; }
    // Other processes read the queue too: it holds only waits of the machine's table.
    bool admit(WaitTable& table) override { return &table == machineTable_; }
    std::span<WaitTable* const> queueTables() override { return {&machineTable_, machineTable_ ? 1u : 0u}; }
    // A wait for all objects queued here names named objects of this machine only.
    SignalCell* memberInMemory(const MemberId&) override { return nullptr; }
    std::shared_ptr<SignalCell> openMember(const MemberId& id) override;
    std::function<void()> settler() const override;
    // The machine's wait table, which waits on the object need.
    void setWaitTable(WaitTable* table) { machineTable_ = table; }

private:
    std::string recordPath_;
    std::string fifoPath_;
    uint64_t hash_;
    int recordFd_;
    void* header_;
    std::unique_ptr<LevelFd> level_;
    WaitTable* machineTable_ = nullptr;
};

// What a new record starts with: a mapping's data size and protection, and what fills the fresh
// signal record.
struct CreateSpec {
    uint64_t dataSize = 0;
    bool dataReadOnly = false;
    std::function<void(SignalRecord&)> initialise;
};

// Opens the object of that (canonical) name and type, or creates it when `create` is given.
// `existed` tells whether it was there before. Null with the error set on failure:
// ERROR_FILE_NOT_FOUND (open of a name nobody holds), ERROR_INVALID_HANDLE (a name of another type),
// ERROR_ACCESS_DENIED (files of another user).
std::shared_ptr<NamedEntry> openNamed(const std::u16string& name, ObjectType type, const CreateSpec* create,
                                      bool& existed);
// The same, in the machine whose named objects live in `directory`.
std::shared_ptr<NamedEntry> openNamedIn(const std::filesystem::path& directory, const std::u16string& name,
                                        ObjectType type, const CreateSpec* create, bool& existed);
// An existing object of the machine whose named objects live in `directory`, by the hash of its name; null when it
// is gone (or cannot be opened).
std::shared_ptr<NamedEntry> openNamedByHash(const std::filesystem::path& directory, uint64_t hash);

}  // namespace win::sync
