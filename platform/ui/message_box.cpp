/*
 * Implements MessageBoxW on a host: when an X or Wayland display is named in the environment,
 * msgbox.exe is spawned and its exit code is the answer. Otherwise, or when that answer is 0, the
 * caption and text are written to standard error and the box's default button answers.
 * messageBoxButtons and defaultMessageBoxAnswer are also used by msgbox.exe, so the window and the
 * console choose the same buttons.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/files.h"
#include "win/text.h"
#include "win/ui.h"

// posix_spawn takes the environment explicitly; passing this one lets DISPLAY reach the child.
extern char** environ;

namespace win {
namespace {

bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as no display.
        if (value && *value) return true;
    }
    return false;
}

// The box in msgbox.exe's window: its exit code is the answer; 0 when it could not be shown.
int ShowInWindow(const std::string& text, const std::string& caption, UINT type) {
    auto program = hostPath(u"C:\\WINDOWS\\system32\\msgbox.exe");
    // A program path that cannot be mapped counts as "not shown", so the caller falls back to the
    // console.
    if (!program) return 0;
    std::string path = program->string(), typeText = std::to_string(type);
    char* argv[] = {path.data(), typeText.data(), const_cast<char*>(caption.c_str()), const_cast<char*>(text.c_str()),
                    nullptr};
    pid_t child = 0;
    // Caption and text are passed as separate arguments, never through a shell, so quotes or
    // spaces in them need no escaping.
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    int status = 0;
    // Retries only when a signal interrupted the wait; any other error gives up with 0.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 0;
    }
    // A child killed by a signal, or one exiting 0, answers 0 and the caller falls back to the
    // console.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

}  // namespace

const int* messageBoxButtons(UINT type, int* count) {
    static constexpr int kOk[] = {IDOK};
    static constexpr int kOkCancel[] = {IDOK, IDCANCEL};
    static constexpr int kAbortRetryIgnore[] = {IDABORT, IDRETRY, IDIGNORE};
    static constexpr int kYesNoCancel[] = {IDYES, IDNO, IDCANCEL};
    static constexpr int kYesNo[] = {IDYES, IDNO};
    static constexpr int kRetryCancel[] = {IDRETRY, IDCANCEL};
    // Any type not listed, MB_OK included, gets the single OK button.
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: *count = 2; return kOkCancel;
        case MB_ABORTRETRYIGNORE: *count = 3; return kAbortRetryIgnore;
        case MB_YESNOCANCEL: *count = 3; return kYesNoCancel;
        case MB_YESNO: *count = 2; return kYesNo;
        case MB_RETRYCANCEL: *count = 2; return kRetryCancel;
        default: *count = 1; return kOk;
    }
}

int defaultMessageBoxAnswer(UINT type) {
    int count = 0;
    const int* buttons = messageBoxButtons(type, &count);
    // The default-button bits shifted down 8 give a zero-based index: MB_YESNO | MB_DEFBUTTON2
    // gives 1, so IDNO; MB_RETRYCANCEL | MB_DEFBUTTON3 gives 2, past the 2 buttons, so IDRETRY.
    int chosen = static_cast<int>((type & MB_DEFMASK) >> 8);
    return buttons[chosen < count ? chosen : 0];
}

}  // namespace win

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    std::string utf8Text = text ? win::toUtf8(text) : std::string();
    // A null caption prints as "Error"; a null text prints as nothing.
    std::string utf8Caption = caption ? win::toUtf8(caption) : std::string("Error");
    if (win::DisplayAvailable()) {
        if (int answer = win::ShowInWindow(utf8Text, utf8Caption, type)) return answer;
    }
    std::fprintf(stderr, "%s: %s\n", utf8Caption.c_str(), utf8Text.c_str());
    return win::defaultMessageBoxAnswer(type);
}
