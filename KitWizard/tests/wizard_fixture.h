// A wizard run of its own for each test: a machine root, the program's folder in it, the run log and the
// language reset, and scripted seams (message boxes answered and recorded, a settable clock and free space,
// the program's end thrown as ProgramEnded).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Seams.h"
#include "testsupport/scoped_machine_root.h"

struct ProgramEnded {
    int exitCode;
};

struct ShownBox {
    std::string text;
    MsgButtons buttons;
    MsgIcon icon;
    std::string title;
};

class RecordingMessageBox : public IMessageBox {
public:
    MsgAnswer show(const std::string& text, MsgButtons buttons, MsgIcon icon, const std::string& title) override {
        shown.push_back({text, buttons, icon, title});
        return answer;
    }
    std::vector<ShownBox> shown;
    MsgAnswer answer = MsgAnswer::OK;
};

class SetClock : public IClock {
public:
    std::chrono::system_clock::time_point now() override { return time; }
    std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
};

class SetDiskSpace : public IDiskSpace {
public:
    std::optional<DiskSpace> query(const std::string&) override { return space; }
    std::optional<DiskSpace> space = DiskSpace{1'000'000'000, 2'000'000'000, 1'000'000'000};
};

class ThrowingEnd : public IProgramEnd {
public:
    [[noreturn]] void end(int exitCode) override { throw ProgramEnded{exitCode}; }
};

class WizardTest : public ::testing::Test {
protected:
    WizardTest();
    ~WizardTest() override;

    // The program's folder: host path and Windows form.
    std::filesystem::path programFolder() const { return root_.driveC() / "Program Files" / "Orvik Kit Wizard"; }
    static constexpr const char* kProgramFolder = "C:\\Program Files\\Orvik Kit Wizard";

    void setArguments(const std::string& commandLine);
    // The current run log's text ("" when it has not been written).
    std::string logText() const;
    std::vector<std::string> logLines() const;
    // Starts a new run: a new run log and language choice.
    void newRun();
    // Writes the server's version values (absent when nullopt).
    void setServerVersion(std::optional<uint32_t> versionNumber, std::optional<uint32_t> buildNumber);

    // The wizard's own message box, which the test's recording box stands in for.
    IMessageBox* wizardMessageBox() const { return saved_.messageBox; }

    testsupport::ScopedMachineRoot root_;
    RecordingMessageBox boxes_;
    SetClock clock_;
    SetDiskSpace disk_;
    ThrowingEnd end_;

private:
    Seams saved_;
};

// The offscreen application every test with forms shares.
void ensureApplication();
