#include "KitError.h"
#include "mdlVersion.h"
#include "wizard_fixture.h"

namespace {

class VersionTest : public WizardTest {};

TEST_F(VersionTest, ServerVersionFromTheRegistry) {
    struct Case {
        std::optional<uint32_t> versionNumber, buildNumber;
        std::string text, form;
    };
    for (const Case& c : std::vector<Case>{
             {0x00030001, 0x00050000, "3.1(5.0)", "003.001.005.000"},
             {0x0004000A, 0x00100000, "4.10(16.0)", "004.010.016.000"},
             {0x00040000, std::nullopt, "4.0(0.0)", "004.000.000.000"},
             {0x0003FFFF, 0x00050000, "3.-1(5.0)", "003.-001.005.000"},
         }) {
        SCOPED_TRACE(c.text);
        setServerVersion(c.versionNumber, c.buildNumber);
        VersionInfo version = getQuentaVersion();
        EXPECT_EQ(version.text, c.text);
        EXPECT_EQ(mdlVersion::formatVersionString(version), c.form);
    }
}

TEST_F(VersionTest, NoServerIsAllZeros) {
    VersionInfo version = getQuentaVersion();
    EXPECT_EQ(version.text, "0.0(0.0)");
    EXPECT_EQ(mdlVersion::formatVersionString(version), "000.000.000.000");
}

TEST_F(VersionTest, ParsedVersionTexts) {
    struct Case {
        std::string text, form;
    };
    for (const Case& c : std::vector<Case>{
             {"3.1(5)", "003.001.005.000"},
             {"4.0(3.12)", "004.000.003.012"},
             {"4", "004.000.000.000"},
             {"", "000.000.000.000"},
             {" 3 . 1 ( 5 )", "003.001.005.000"},
             {"1.2.3.4.5", "001.002.003.004"},
             {"abc", "000.000.000.000"},
             {"3.x(5a)", "003.000.005.000"},
             {"1234.-1", "1234.-001.000.000"},
             {"((..))", "000.000.000.000"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mdlVersion::formatVersionString(mdlVersion::parseVersionString(c.text)), c.form);
    }
    try {
        mdlVersion::parseVersionString("3.70000");
        FAIL() << "no overflow";
    } catch (const KitError& e) {
        EXPECT_EQ(e.number(), 6);
    }
}

TEST_F(VersionTest, FormsSortAsTextInTheOrderOfTheirVersions) {
    auto form = [](int16_t major, int16_t minor, int16_t build, int16_t revision) {
        VersionInfo version;
        version.major = major;
        version.minor = minor;
        version.build = build;
        version.revision = revision;
        return mdlVersion::formatVersionString(version);
    };
    // Versions in increasing order: their forms increase as text too, which is how the version gate compares.
    const std::vector<std::string> ascending{form(2, 9, 9, 9),  form(3, 1, 4, 99), form(3, 1, 5, 0),
                                             form(3, 1, 5, 1),  form(3, 2, 0, 0),  form(3, 10, 0, 0),
                                             form(9, 99, 0, 0), form(10, 0, 0, 0), form(999, 999, 999, 999)};
    for (size_t i = 1; i < ascending.size(); ++i) EXPECT_LT(ascending[i - 1], ascending[i]);
    EXPECT_EQ(form(3, 1, 5, 0), "003.001.005.000");  // the minimum the gate takes
}

}  // namespace
