#include <QTextBlock>
#include <QTextEdit>

#include "RTBHelpers.h"
#include "wizard_fixture.h"

namespace {

class StatusTextTest : public WizardTest {
protected:
    StatusTextTest() { ensureApplication(); }
};

TEST_F(StatusTextTest, LinesAreColouredAndLoggedByTheirColour) {
    QTextEdit box;
    std::string progress = "Stopping the SNMP Service...\r\n";
    RTBHelpers::appendColoredText(&box, progress, RTBHelpers::kBlue);
    std::string failure = "SNMP Service did not start.\r\n";
    RTBHelpers::appendColoredText(&box, failure, RTBHelpers::kRed);
    std::string warning = "Certain easy to guess SNMP community names were detected.";
    RTBHelpers::appendColoredText(&box, warning, RTBHelpers::kOrange);
    std::string silent = "No box";
    RTBHelpers::appendColoredText(nullptr, silent, RTBHelpers::kBlue);

    EXPECT_EQ(progress, "Stopping the SNMP Service...");
    EXPECT_EQ(box.toPlainText().toStdString(),
              "Stopping the SNMP Service...\nSNMP Service did not start.\nCertain easy to guess SNMP community names "
              "were detected.");
    auto colourOfBlock = [&](int block) {
        return box.document()->findBlockByNumber(block).begin().fragment().charFormat().foreground().color();
    };
    EXPECT_EQ(colourOfBlock(0), QColor(0, 0, 255));
    EXPECT_EQ(colourOfBlock(1), QColor(255, 0, 0));
    EXPECT_EQ(colourOfBlock(2), QColor(255, 128, 0));

    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 4u);
    const std::string noLabel = ":(" + std::string(45, ' ') + ") ";
    EXPECT_TRUE(lines[lines.size() - 4].ends_with("    Info" + noLabel + "Stopping the SNMP Service..."));
    EXPECT_TRUE(lines[lines.size() - 3].ends_with("   ERROR" + noLabel + "SNMP Service did not start."));
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(" Warning" + noLabel + warning));
    EXPECT_TRUE(lines[lines.size() - 1].ends_with("    Info" + noLabel + "No box"));
}

}  // namespace
