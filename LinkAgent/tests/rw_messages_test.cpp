// The message catalog, the raising of its texts and the fatal handler.
#include <gtest/gtest.h>

#include <string>

#include "rw_fatal.h"
#include "rw_messages.h"

namespace linkagent {
namespace {

TEST(RWMessageCatalog, HoldsEveryMessageWithItsTagAndText) {
    const char* expected[] = {
        "[ALLOCOUT] %s destructor called with allocation outstanding",
        "[BADRE] Attempt to use invalid regular expression",
        "[CRABS] RWFactory: attempting to create abstract class with ID %hu (0x%hx)",
        "[FLIST] Free list size error: expected %ld, got %ld",
        "[ID] Unexpected class ID %hu; should be %hu",
        "[INDEX] Index (%u) out of range [0->%u]",
        "[LOCK] Locked object deleted",
        "[LONGINDEX] Long index (%lu) out of range [0->%lu]",
        "[MAGIC] Bad magic number: %ld (should be %ld)",
        "[NEVECL] Unequal vector lengths: %u versus %u",
        "[NOCREATE] RWFactory: no create function for class with ID %hu (0x%hx)",
        "[NOTALLOW] Function not allowed for derived class",
        "[READERR] Read error",
        "[REF] Bad persistence reference",
        "[SEEKERR] Seek error",
        "[STREAM] Bad input stream",
        "[SUBSTRING] Illegal substring (%d, %u) from %u element RWCString",
        "[UNLOCK] Improper use of locked object",
        "[WRITEERR] Write error",
        "[INDEXERR] Illegal Index (%u) for collection or string with %u elements",
        "[NPOSINDEX] The value RW_NPOS cannot be used as an index.",
        "[NOPERSIST] Persistence not implemented for type %s.",
        "[EOF] EOF on input",
        "[GENERIC] Generic error number %d; %s",
        "[INVADDR] Invalid address: %lx",
        "[LOCK] Unable to lock memory",
        "[NOINIT] Memory allocated without being initialized",
        "[NOMEM] No memory",
        "[OPERR] Could not open file %s",
        "[OUTALLOC] Memory released with allocations still outstanding",
        "[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)",
        "[SYNSTREAM] Syntax error in input stream: expected %s, got %s",
    };
    auto catalog = RWMessageCatalog();
    ASSERT_EQ(catalog.size(), std::size(expected));
    for (size_t i = 0; i < catalog.size(); ++i) EXPECT_STREQ(catalog[i], expected[i]) << i;
}

TEST(RWMessageCatalog, TextsFormatWithTheirArguments) {
    EXPECT_EQ(RWFormatMessage(RWMSG_SUBSTRING, -1, 4u, 3u),
              "[SUBSTRING] Illegal substring (-1, 4) from 3 element RWCString");
    EXPECT_EQ(RWFormatMessage(RWMSG_OVFLOW, 3, "abcdef", 3u),
              "[OVFLOW] Overflow error -> \"abc\" <- (3 max characters)");
    EXPECT_EQ(RWFormatMessage(RWMSG_CRABS, static_cast<unsigned short>(255), static_cast<unsigned short>(255)),
              "[CRABS] RWFactory: attempting to create abstract class with ID 255 (0xff)");
}

TEST(RWFatalHandler, TheDefaultShowsAFatalErrorBoxAndExitsWithOne) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EXIT(RWReportFatal(RWBoundsErr(RWFormatMessage(RWMSG_INDEXERR, 5u, 2u))), testing::ExitedWithCode(1),
                "Fatal Error: \\[INDEXERR\\] Illegal Index \\(5\\) for collection or string with 2 elements");
}

std::string g_reported;
void Remember(const RWxmsg& error) { g_reported = error.why(); }

TEST(RWFatalHandler, TheSetterReplacesTheHandlerAndReturnsThePreviousOne) {
    EXPECT_EQ(RWSetErrHandler(Remember), &RWDefaultErrHandler);
    RWReportFatal(RWxmsg(RWMSG_NOMEM));
    EXPECT_EQ(g_reported, "[NOMEM] No memory");
    EXPECT_EQ(RWSetErrHandler(nullptr), &Remember);
    EXPECT_EQ(RWSetErrHandler(nullptr), &RWDefaultErrHandler);
}

}  // namespace
}  // namespace linkagent
