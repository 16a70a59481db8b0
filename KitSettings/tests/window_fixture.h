// A settings window of its own for each test, offscreen: a machine root with DataSvc's folder and its two
// configuration files, message boxes answered from a script and recorded, and a recorded launcher.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frmMain.h"
#include "testsupport/scoped_machine_root.h"

// The application object for offscreen windows, made on first use.
void ensureOffscreenApplication();

class ScriptedMessageBox : public IMessageBox {
public:
    MsgAnswer show(const std::string& text, MsgButtons, MsgIcon, const std::string& title) override {
        shown.push_back(text);
        titles.push_back(title);
        if (answers.empty()) return MsgAnswer::OK;
        MsgAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<MsgAnswer> answers;  // for the questions, in order; OK once they run out
    std::vector<std::string> shown;
    std::vector<std::string> titles;
};

class RecordingLauncher : public ILauncher {
public:
    CapturedRun runCaptured(const std::vector<std::string>& arguments) override {
        started.push_back(arguments);
        return {};
    }
    bool start(const std::vector<std::string>& arguments, const std::vector<std::string>&, DWORD& error) override {
        started.push_back(arguments);
        error = starts ? 0 : 2;
        return starts;
    }
    bool starts = true;
    std::vector<std::vector<std::string>> started;
};

class SettingsWindowTest : public ::testing::Test {
protected:
    SettingsWindowTest();
    ~SettingsWindowTest() override;

    // Opens the window (as the program does at start) with these seams.
    frmMain& open(modCallExternalApp::ISnmpService& snmpService);
    std::filesystem::path dataSvcFolder() const { return root_.driveC() / "Program Files" / "Orvik" / "DataSvc"; }
    static void setLong(const char* key, const char* name, int32_t value);
    static void setText(const char* key, const char* name, const std::string& text);
    static int32_t readLong(const char* key, const char* name);
    static std::string readFile(const std::filesystem::path& file);

    testsupport::ScopedMachineRoot root_;
    ScriptedMessageBox messageBox_;
    RecordingLauncher launcher_;
    std::unique_ptr<frmMain> window_;
};
