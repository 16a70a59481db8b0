// Without a display a box is written to standard error and answers with its default button.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win/ui.h"

namespace {

TEST(MessageBoxWithoutDisplay, WritesTheBoxAndAnswersItsDefaultButton) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    struct Case {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONERROR | MB_TASKMODAL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY},  // no third button: the first
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxW(nullptr, u"Disk \u00e9tat", u"Title", c.type), c.answer) << c.type;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title: Disk \xc3\xa9tat\n");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, u"no caption", nullptr, MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: no caption\n");
}

}  // namespace
