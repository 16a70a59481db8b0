/*
 * Writes the reg tool's messages as UTF-8 lines, normal output to stdout and errors to stderr, and
 * reads yes/no answers from standard input. Each message helper returns its exit code: 0 for
 * success and for a user's cancellation, 1 for syntax, key-name and operation errors.
 */
#include "console.h"

#include <cstdio>
#include <iostream>

#include "win/text.h"

namespace reg {

void printLine(std::u16string_view text) {
    std::string line = win::toUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void printError(std::u16string_view text) {
    std::string line = win::toUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool confirm(std::u16string_view question) {
    std::string prompt = win::toUtf8(question) + " ";
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    // Flushing makes the prompt appear before the read blocks.
    std::fflush(stdout);
    std::string answer;
    // End of input counts as No.
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int succeeded() {
    printLine(u"The operation completed successfully.");
    return 0;
}

int cancelled() {
    printLine(u"The operation was cancelled by the user.");
    return 0;
}

int invalidSyntax(std::u16string_view command) {
    printError(u"ERROR: Invalid syntax.");
    printError(u"Type \"REG " + std::u16string(command) + u" /?\" for usage.");
    return 1;
}

int invalidKeyName(std::u16string_view command) {
    printError(u"ERROR: Invalid key name.");
    printError(u"Type \"REG " + std::u16string(command) + u" /?\" for usage.");
    return 1;
}

int failed(LONG error) {
    // Missing keys and missing paths share one message. Any other code prints its number, so error
    // 87 prints "ERROR: The operation failed with error 87."
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        printError(u"ERROR: The system was unable to find the specified registry key or value.");
        break;
    case ERROR_ACCESS_DENIED:
        printError(u"ERROR: Access is denied.");
        break;
    case ERROR_BAD_NETPATH:
        printError(u"ERROR: The network path was not found.");
        break;
    default:
        printError(win::toUtf16(win::format("ERROR: The operation failed with error %u.", static_cast<DWORD>(error))));
        break;
    }
    return 1;
}

}  // namespace reg
