// The state file's text: ports with their defaults and overrides, figures, faults and the service setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quenta/onbox_cookie.h"
#include "quenta/state.h"
#include "testsupport/scoped_machine_root.h"

namespace {

// Covers the text format: numbers may be hex, # starts a trailing comment, text values keep their
// inner spaces, and an unknown line is ignored without failing the parse.
TEST(QuentaState, ParsesPortsFiguresFaultsAndService) {
    quenta::State state = quenta::parseState(
        "ports 0x10   # sixteen\n"
        "idle Not in use\n"
        "lang 1031\n"
        "port 3 state Call in progress\n"
        "port 3 caps 0x201\n"
        "port 3 extension 7003\n"
        "port 4 integration Serial\n"
        "figure 0 12\n"
        "figure 15 -1\n"
        "figure 16 5\n"
        "fault gateway\n"
        "fault port-state 2\n"
        "fault port-caps 5\n"
        "service stopped\n"
        "nonsense line\n");
    // 0x10 with its trailing comment dropped gives 16.
    EXPECT_EQ(state.ports, 16u);
    EXPECT_EQ(state.idleText, u"Not in use");
    EXPECT_EQ(state.langId, 1031);
    // Port 1 has no lines of its own, so these values are its defaults: an empty state, caps 0x3,
    // extension 1001 and integration Analog.
    EXPECT_EQ(state.port(1).state, u"");
    EXPECT_EQ(state.port(1).caps, 0x3u);
    EXPECT_EQ(state.port(1).extension, u"1001");
    EXPECT_EQ(state.port(1).integration, u"Analog");
    EXPECT_EQ(state.port(3).state, u"Call in progress");
    EXPECT_EQ(state.port(3).caps, 0x201u);
    EXPECT_EQ(state.port(3).extension, u"7003");
    EXPECT_EQ(state.port(4).integration, u"Serial");
    // A port-state or port-caps fault marks only the numbered port, so port 3 keeps stateFails
    // false.
    EXPECT_TRUE(state.port(2).stateFails);
    EXPECT_TRUE(state.port(5).capsFails);
    EXPECT_FALSE(state.port(3).stateFails);
    EXPECT_EQ(state.figures[0], 12);
    EXPECT_EQ(state.figures[15], -1);
    EXPECT_TRUE(state.fault("gateway"));
    EXPECT_FALSE(state.fault("components"));
    EXPECT_TRUE(state.serviceStopped);
}

TEST(QuentaState, CurrentStateFollowsTheFile) {
    testsupport::ScopedMachineRoot root;
    EXPECT_EQ(quenta::currentState().ports, 4u);  // no file: the defaults
    // Each writeState is seen by the next currentState call.
    quenta::writeState("ports 7\n");
    EXPECT_EQ(quenta::currentState().ports, 7u);
    quenta::writeState("ports 9\n");
    EXPECT_EQ(quenta::currentState().ports, 9u);
    std::ofstream(quenta::statePath(), std::ios::trunc) << "ports 12\n";  // rewritten in place
    EXPECT_EQ(quenta::currentState().ports, 12u);
    // Once the file is removed, the default of 4 ports comes back.
    std::filesystem::remove(quenta::statePath());
    EXPECT_EQ(quenta::currentState().ports, 4u);
    quenta::writeState("ports 5\n");
    EXPECT_EQ(quenta::currentState().ports, 5u);
}

TEST(QuentaCookie, ComparesEveryByte) {
    // The two arrays start equal. Flipping the top bit of the first, a middle and the last byte in
    // turn must each make the comparison fail, and each flip is undone before the next.
    const BYTE a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    BYTE b[16];
    std::copy(a, a + 16, b);
    EXPECT_TRUE(quenta::equalInConstantTime(a, b, 16));
    for (size_t i : {0u, 7u, 15u}) {
        b[i] ^= 0x80;
        EXPECT_FALSE(quenta::equalInConstantTime(a, b, 16)) << i;
        b[i] ^= 0x80;
    }
}

TEST(QuentaCookie, IsMadeOnceAndReadableByItsOwnerOnly) {
    testsupport::ScopedMachineRoot root;
    // No cookie exists before ensureOnBoxCookie is called, and a second call keeps the bytes made
    // by the first.
    EXPECT_FALSE(quenta::readOnBoxCookie());
    ASSERT_TRUE(quenta::ensureOnBoxCookie());
    auto first = quenta::readOnBoxCookie();
    ASSERT_TRUE(first);
    ASSERT_TRUE(quenta::ensureOnBoxCookie());
    EXPECT_EQ(*quenta::readOnBoxCookie(), *first);
    // The cookie file must grant no permissions to group or others.
    auto mode = std::filesystem::status(quenta::onBoxCookiePath()).permissions();
    EXPECT_EQ(mode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

}  // namespace
