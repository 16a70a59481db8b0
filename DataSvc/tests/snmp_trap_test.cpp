// The trap store in-process: the file it writes, the queue, the trap event, DeleteTrapFile's limits,
// the trap files of an earlier run, the Data folder at start, and a trap file that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "SnmpTrap.h"
#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/xml.h"

namespace {

namespace fs = std::filesystem;

struct Bstr {
    BSTR value = nullptr;
    Bstr() = default;
    explicit Bstr(std::u16string_view text) : value(SysAllocStringLen(text.data(), UINT(text.size()))) {}
    ~Bstr() { SysFreeString(value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return value; }
    BSTR* out() { return &value; }
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SnmpTrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::create_directories(kitFolder());
        ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Program Files\\Orvik Kit"));
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(XmlDomRegisterServer(), S_OK);
    }
    void TearDown() override {
        if (trap_) trap_->Release();
        if (event_) CloseHandle(event_);
        CoUninitialize();
        fs::current_path(previous_);
    }

    fs::path kitFolder() const { return root_.driveC() / "Program Files" / "Orvik Kit"; }
    fs::path dataFolder() const { return kitFolder() / "Data"; }

    CSnmpTrap& trap() {
        if (!trap_) {
            trap_ = win::com::Object<CSnmpTrap>::create();
            trap_->AddRef();
        }
        return *trap_;
    }
    void createTrapEvent() { event_ = CreateEventW(nullptr, FALSE, FALSE, u"_QuentaSNMPTrapEvent"); }

    HRESULT send(SHORT type, const char16_t* description, LONG id = 7) {
        Bstr source(u"Quenta"), category(u"System"), date(u"2026-12-12 10:11:12"), computer(u"box"),
            text(description), notes(u"note");
        Bstr user;  // a null string
        return trap().SendMonitoredEventTrap(type, source, category, id, date, user, computer, text, notes);
    }
    std::u16string getTrap() {
        Bstr path;
        EXPECT_EQ(trap().GetTrap(path.out()), S_OK);
        return std::u16string(win::view(path.value));
    }
    // The text of Trap/<element> as the agent's reader gets it.
    std::u16string readField(const std::u16string& path, const char16_t* element) {
        IXMLDOMDocument* doc = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                                   reinterpret_cast<void**>(&doc)),
                  S_OK);
        VARIANT source;
        VariantInit(&source);
        source.vt = VT_BSTR;
        source.bstrVal = SysAllocString(path.c_str());
        VARIANT_BOOL loaded = VARIANT_FALSE;
        doc->load(source, &loaded);
        VariantClear(&source);
        std::u16string text = u"<unreadable>";
        IXMLDOMNode* node = nullptr;
        Bstr query(u"Trap/" + std::u16string(element));
        if (loaded && doc->selectSingleNode(query, &node) == S_OK) {
            Bstr value;
            node->get_text(value.out());
            text = win::view(value.value);
            node->Release();
        }
        doc->Release();
        return text;
    }

    testsupport::ScopedMachineRoot root_;
    fs::path previous_;
    win::com::Object<CSnmpTrap>* trap_ = nullptr;
    HANDLE event_ = nullptr;
};

TEST_F(SnmpTrapTest, WritesTheTrapFileAndSetsTheEvent) {
    createTrapEvent();
    ASSERT_EQ(send(-5, u"Disk <full> & \"slow\"", 2147483647), S_OK);
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
    std::u16string path = getTrap();
    EXPECT_TRUE(std::regex_match(win::toUtf8(path),
                                 std::regex(R"(C:\\Program Files\\Orvik Kit\\Data\\TRP[0-9A-F]{1,4}\.TMP)")))
        << win::toUtf8(path);
    EXPECT_EQ(readFile(*win::hostPath(path)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Trap Type=\"1\">\n"
              "\t<EventType>-5</EventType>\n"
              "\t<EventSource>Quenta</EventSource>\n"
              "\t<EventCategory>System</EventCategory>\n"
              "\t<EventId>2147483647</EventId>\n"
              "\t<EventDate>2026-12-12 10:11:12</EventDate>\n"
              "\t<EventUser></EventUser>\n"
              "\t<EventComputer>box</EventComputer>\n"
              "\t<EventDescription>Disk &lt;full&gt; &amp; \"slow\"</EventDescription>\n"
              "\t<EventEMSNotes>note</EventEMSNotes>\n"
              "</Trap>\n");
}

TEST_F(SnmpTrapTest, FieldTextsComeBackThroughTheReader) {
    const std::u16string texts[] = {u"<&>\"'", u"Grüße \u00e9\u4e2d", std::u16string(u"a\u0001b"), u""};
    const std::u16string expected[] = {u"<&>\"'", u"Grüße \u00e9\u4e2d", u"a\uFFFDb", u""};
    for (size_t i = 0; i < std::size(texts); ++i) {
        send(1, texts[i].c_str());
        EXPECT_EQ(readField(getTrap(), u"EventDescription"), expected[i]) << i;
    }
}

TEST_F(SnmpTrapTest, TwoEventsAreHandedOutOldestFirstThenANullString) {
    createTrapEvent();
    ASSERT_EQ(send(1, u"first"), S_OK);
    ASSERT_EQ(send(2, u"second"), S_OK);
    EXPECT_EQ(readField(getTrap(), u"EventDescription"), u"first");
    EXPECT_EQ(readField(getTrap(), u"EventDescription"), u"second");
    Bstr none;
    EXPECT_EQ(trap().GetTrap(none.out()), S_OK);
    EXPECT_EQ(none.value, nullptr);
    EXPECT_EQ(trap().GetTrap(nullptr), E_POINTER);
}

TEST_F(SnmpTrapTest, WithoutTheTrapEventTheCallGivesSFalseAndThePathStaysQueued) {
    EXPECT_EQ(send(3, u"queued"), S_FALSE);
    EXPECT_EQ(readField(getTrap(), u"EventDescription"), u"queued");
}

TEST_F(SnmpTrapTest, DeletesOnlyTrapFilesItHandedOut) {
    send(1, u"handed out");
    send(2, u"gone meanwhile");
    send(3, u"still queued");
    std::u16string handedOut = getTrap();
    std::u16string goneMeanwhile = getTrap();
    fs::remove(*win::hostPath(goneMeanwhile));
    std::ofstream(root_.driveC() / "TEMP" / "victim.txt") << "x";
    std::ofstream(kitFolder() / "DataSvc.cfg") << "x";

    struct Case {
        std::u16string name;
        HRESULT expected;
    } cases[] = {
        {handedOut, S_OK},
        {goneMeanwhile, S_OK},
        {u"C:\\TEMP\\victim.txt", E_ACCESSDENIED},
        {u"C:\\Program Files\\Orvik Kit\\Data\\..\\DataSvc.cfg", E_ACCESSDENIED},
        {handedOut, E_ACCESSDENIED},  // once deleted, the name is no longer handed out
    };
    for (const auto& c : cases) EXPECT_EQ(trap().DeleteTrapFile(Bstr(c.name)), c.expected) << win::toUtf8(c.name);
    EXPECT_EQ(trap().DeleteTrapFile(nullptr), E_ACCESSDENIED);
    EXPECT_FALSE(fs::exists(*win::hostPath(handedOut)));
    EXPECT_TRUE(fs::exists(root_.driveC() / "TEMP" / "victim.txt"));
    EXPECT_TRUE(fs::exists(kitFolder() / "DataSvc.cfg"));

    // A file still in the queue is refused and kept.
    std::u16string stillQueued;
    for (const auto& entry : fs::directory_iterator(dataFolder()))
        stillQueued = u"C:\\Program Files\\Orvik Kit\\Data\\" + entry.path().filename().u16string();
    EXPECT_EQ(trap().DeleteTrapFile(Bstr(stillQueued)), E_ACCESSDENIED);
    EXPECT_TRUE(fs::exists(*win::hostPath(stillQueued)));
}

TEST_F(SnmpTrapTest, StartCreatesAMissingDataFolderForItsOwnerOnly) {
    ASSERT_FALSE(fs::exists(dataFolder()));
    trap();
    ASSERT_TRUE(fs::is_directory(dataFolder()));
    struct stat info {};
    ASSERT_EQ(stat(dataFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SnmpTrapTest, StartQueuesTheCompleteTrapFilesOfAnEarlierRunOldestFirst) {
    constexpr int burst = 40;  // faster than the file system stamps times
    auto description = [](int i) { return win::toUtf16("event " + std::to_string(i)); };
    for (int i = 0; i < burst; ++i) ASSERT_EQ(send(1, description(i).c_str()), S_FALSE);
    trap_->Release();
    trap_ = nullptr;
    // What a run that died leaves besides complete files: a reserved name never filled, a partial write.
    std::ofstream(dataFolder() / "TRP1.TMP");
    std::ofstream(dataFolder() / "NEW3.TMP") << "<?xml version=\"1.0\"?><Trap Type=\"1\">";
    std::ofstream(dataFolder() / "other.txt") << "old";

    for (int i = 0; i < burst; ++i) EXPECT_EQ(readField(getTrap(), u"EventDescription"), description(i));
    EXPECT_EQ(getTrap(), u"");
    EXPECT_FALSE(fs::exists(dataFolder() / "TRP1.TMP"));
    EXPECT_FALSE(fs::exists(dataFolder() / "NEW3.TMP"));
    EXPECT_TRUE(fs::exists(dataFolder() / "other.txt"));

    // A trap sent after a restart comes after the earlier ones at the next restart too, and the agent is woken.
    ASSERT_EQ(send(1, u"later"), S_FALSE);
    trap_->Release();
    trap_ = nullptr;
    createTrapEvent();
    trap();
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
    for (int i = 0; i < burst; ++i) EXPECT_EQ(readField(getTrap(), u"EventDescription"), description(i));
    EXPECT_EQ(readField(getTrap(), u"EventDescription"), u"later");
}

TEST_F(SnmpTrapTest, AFileThatCannotBeWrittenIsNotQueuedAndTheCallFails) {
    createTrapEvent();
    trap();
    fs::remove_all(dataFolder());
    EXPECT_EQ(send(1, u"lost"), HRESULT_FROM_WIN32(ERROR_DIRECTORY));
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
    EXPECT_EQ(getTrap(), u"");
}

}  // namespace
