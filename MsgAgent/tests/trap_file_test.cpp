// Trap files as the trap sender reads them, and the queue drain of SnmpExtensionTrap.
#include <gtest/gtest.h>

#include <filesystem>

#include "snmpfw/oid_text.h"
#include "testsupport/scoped_time_zone.h"
#include "trap_file.h"
#include "trap_sender.h"
#include "trap_tests_support.h"

namespace msgagent::testing {
namespace {

std::string Octets(const SnmpVarBind& binding) {
    const AsnOctetString& s = binding.value.asnValue.string;
    return std::string(reinterpret_cast<const char*>(s.stream), s.length);
}

TEST(EventNumberTest, SignedAndUnsignedDecimalTexts) {
    struct Case {
        const char16_t* text;
        AsnInteger32 value;
    } cases[] = {{u"-5", -5},           {u"4294967295", -1}, {u"2147483647", 2147483647}, {u"-2147483648", INT32_MIN},
                 {u" 7 ", 7},           {u"+3", 3},          {u"x", 0},                   {u"", 0},
                 {u"4294967296", 0},    {u"12abc", 0}};
    for (const Case& c : cases) EXPECT_EQ(ParseEventNumber(c.text), c.value) << win::toUtf8(c.text);
}

TEST_F(TrapFileTest, ACompleteFileGivesTypeOneAndTheNineBindingsInOrder) {
    testsupport::ScopedTimeZone zone("UTC");
    TrapData trap;
    ProcessTrapFile(Write("TRP1A.TMP", TrapXml("1", CompleteEvent())), data, trap);
    EXPECT_EQ(trap.specific, 1);
    ASSERT_EQ(trap.Bindings().len, 9u);
    for (UINT n = 1; n <= 9; ++n)
        EXPECT_EQ(snmpfw::OidToDottedString(snmpfw::ToIds(trap.Bindings().list[n - 1].name)),
                  "1.3.6.1.4.1.9.9.385.1.3." + std::to_string(n));
    const SnmpVarBind* b = trap.Bindings().list;
    EXPECT_EQ(b[0].value.asnType, ASN_INTEGER);
    EXPECT_EQ(b[0].value.asnValue.number, -5);
    EXPECT_EQ(Octets(b[1]), "KdFlMgr");
    EXPECT_EQ(Octets(b[2]), "Ports");
    EXPECT_EQ(b[3].value.asnValue.number, -1);
    EXPECT_EQ(Octets(b[4]), std::string("\x07\xD4\x03\x0F\x0A\x00\x05\x00", 8));
    EXPECT_EQ(Octets(b[5]), "admin");
    EXPECT_EQ(Octets(b[7]), "Port 3 down \xc3\xa9");
    EXPECT_EQ(Octets(b[8]), "none");
}

TEST_F(TrapFileTest, AMissingElementIsEmptyAndTheOthersAreFilled) {
    auto elements = CompleteEvent();
    elements.erase(elements.begin() + 5);  // EventUser
    TrapData trap;
    ProcessTrapFile(Write("TRP2.TMP", TrapXml("1", elements)), data, trap);
    ASSERT_EQ(trap.Bindings().len, 9u);
    EXPECT_EQ(Octets(trap.Bindings().list[5]), "");
    EXPECT_EQ(Octets(trap.Bindings().list[6]), "VM1");
}

// Texts are cut to 255 octets at a character boundary, so that a trap of any event stays sendable; a file
// of several MiB is still read.
TEST_F(TrapFileTest, LongTextsAreCutToDisplayStringsAtACharacterBoundary) {
    const std::string e = "\xc3\xa9";  // two octets
    struct Case {
        const char* what;
        std::string description;
        std::string sent;
    } cases[] = {
        {"255 octets", std::string(255, 'd'), std::string(255, 'd')},
        {"70,000 octets", std::string(70000, 'd'), std::string(255, 'd')},
        {"a character across octet 255", std::string(254, 'd') + e + "tail", std::string(254, 'd')},
        {"a character ending at octet 255", std::string(253, 'd') + e + "tail", std::string(253, 'd') + e},
        {"a file of 3 MiB", std::string(3 << 20, 'd'), std::string(255, 'd')},
    };
    for (const Case& c : cases) {
        auto elements = CompleteEvent();
        elements[7].second = c.description;
        elements[8].second = c.description;
        TrapData trap;
        ProcessTrapFile(Write("TRP8.TMP", TrapXml("1", elements)), data, trap);
        EXPECT_EQ(trap.specific, 1) << c.what;
        ASSERT_EQ(trap.Bindings().len, 9u) << c.what;
        EXPECT_EQ(Octets(trap.Bindings().list[7]), c.sent) << c.what;
        EXPECT_EQ(Octets(trap.Bindings().list[8]), c.sent) << c.what;
        EXPECT_EQ(Octets(trap.Bindings().list[1]), "KdFlMgr") << c.what;
    }
}

TEST_F(TrapFileTest, FilesThatAreNotMonitoredEventsGiveSpecificMinusOneWithoutBindings) {
    std::filesystem::path outside = root.path() / "drive_c" / "secret.txt";
    std::ofstream(outside) << TrapXml("1", CompleteEvent());
    std::filesystem::create_symlink(outside, data / "TRP3.TMP");
    const std::string entity = "<?xml version='1.0'?>\n<!DOCTYPE Trap [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                               "<Trap Type=\"1\"><EventSource>&x;</EventSource></Trap>\n";
    struct Case {
        const char* what;
        std::u16string path;
    } cases[] = {
        {"type 2", Write("TRP4.TMP", TrapXml("2", CompleteEvent()))},
        {"not XML", Write("TRP5.TMP", "not xml at all")},
        {"document type declaration", Write("TRP6.TMP", entity)},
        {"link out of the folder", u"C:\\Program Files\\DataSvc\\Data\\TRP3.TMP"},
        {"file outside the folder", u"C:\\secret.txt"},
        {"other name in the folder", Write("notes.xml", TrapXml("1", CompleteEvent()))},
        {"path climbing out", u"C:\\Program Files\\DataSvc\\Data\\..\\..\\..\\secret.txt"},
        {"missing file", u"C:\\Program Files\\DataSvc\\Data\\TRP7.TMP"},
    };
    for (const Case& c : cases) {
        TrapData trap;
        ProcessTrapFile(c.path, data, trap);
        EXPECT_EQ(trap.specific, -1) << c.what;
        EXPECT_EQ(trap.Bindings().len, 0u) << c.what;
    }
}

class TrapSenderTest : public TrapFileTest {
protected:
    FakeTrapQueue queue;

    struct Sent {
        BOOL result;
        std::vector<UINT> enterprise;
        AsnInteger32 generic = 0;
        AsnInteger32 specific = 0;
        UINT bindings = 0;
        std::string source;
    };

    Sent Next(TrapSender& sender) {
        AsnObjectIdentifier enterprise{};
        Sent sent{};
        SnmpVarBindList bindings{};
        AsnTimeticks stamp = 0;
        sent.result = sender.Next(&enterprise, &sent.generic, &sent.specific, &stamp, &bindings);
        if (sent.result) {
            sent.enterprise = snmpfw::ToIds(enterprise);
            sent.bindings = bindings.len;
            if (bindings.len > 1) sent.source = Octets(bindings.list[1]);
        }
        SnmpUtilVarBindListFree(&bindings);
        return sent;
    }
};

TEST_F(TrapSenderTest, TwoQueuedFilesGiveTwoTrapsOldestFirstThenNone) {
    auto first = CompleteEvent(), second = CompleteEvent();
    first[1].second = "first";
    second[1].second = "second";
    queue.names = {Write("TRP10.TMP", TrapXml("1", first)), Write("TRP11.TMP", TrapXml("1", second))};
    TrapSender sender(queue, data);
    Sent one = Next(sender);
    EXPECT_TRUE(one.result);
    EXPECT_EQ(one.enterprise, (std::vector<UINT>{1, 3, 6, 1, 4, 1, 9, 9, 385, 0}));
    EXPECT_EQ(one.generic, 6);
    EXPECT_EQ(one.specific, 1);
    EXPECT_EQ(one.bindings, 9u);
    EXPECT_EQ(one.source, "first");
    EXPECT_EQ(Next(sender).source, "second");
    EXPECT_FALSE(Next(sender).result);
    EXPECT_EQ(queue.deleted.size(), 2u);
}

TEST_F(TrapSenderTest, AnUnreadableFileIsStillDeletedAndSentAsSpecificMinusOne) {
    queue.names = {Write("TRP12.TMP", "broken")};
    TrapSender sender(queue, data);
    Sent sent = Next(sender);
    EXPECT_TRUE(sent.result);
    EXPECT_EQ(sent.specific, -1);
    EXPECT_EQ(sent.bindings, 0u);
    EXPECT_EQ(queue.deleted.size(), 1u);
}

TEST_F(TrapSenderTest, AFailingQueueGivesNoTrapAndDeletesNothing) {
    queue.names = {Write("TRP13.TMP", TrapXml("1", CompleteEvent()))};
    queue.failure = E_FAIL;
    TrapSender sender(queue, data);
    EXPECT_FALSE(Next(sender).result);
    EXPECT_TRUE(queue.deleted.empty());
    EXPECT_EQ(queue.reconnects, 0);
}

TEST_F(TrapSenderTest, AfterDataSvcRestartedTheSenderConnectsAgainAndLosesNoTrap) {
    queue.names = {Write("TRP14.TMP", TrapXml("1", CompleteEvent()))};
    queue.disconnected = true;
    TrapSender sender(queue, data);
    Sent sent = Next(sender);
    EXPECT_TRUE(sent.result);
    EXPECT_EQ(sent.bindings, 9u);
    EXPECT_EQ(queue.reconnects, 1);
}

}  // namespace
}  // namespace msgagent::testing
