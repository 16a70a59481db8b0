// A machine without the debugging library: reports still go out, with an empty stack listing. Runs before
// any other test of this program loads the library (it stays loaded for the life of the process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KdEventLog.h"
#include "KdException.h"
#include "KdSymbolEngine.h"
#include "testsupport/scoped_machine_root.h"

namespace {

TEST(KdNoImagehlp, ReportWithoutTheLibraryHasAnEmptyListing) {
    std::string build = std::getenv("ORVIK_BUILD_DIR") ? std::getenv("ORVIK_BUILD_DIR") : "";
    unsetenv("ORVIK_BUILD_DIR");  // a machine root without the platform's libraries
    testsupport::ScopedMachineRoot root;
    if (!build.empty()) setenv("ORVIK_BUILD_DIR", build.c_str(), 1);

    EXPECT_FALSE(CKdSymbolEngine().IsLoaded());
    ReportCaughtException(u"KdTest", 1, E_FAIL);
    CKdEventLog reader(u"Application");
    CKdEventLogRecord record;
    ASSERT_EQ(reader.First(record), S_OK);
    EXPECT_EQ(record.eventId, kEventCaughtException);
    ASSERT_EQ(record.strings.size(), 5u);
    EXPECT_EQ(std::u16string(record.strings[3].c_str()), u"\r\n");
}

}  // namespace
