// reg: the command-line registry tool (query, add, delete, export, import).
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "win/text.h"

namespace {

void printUsage() {
    reg::printLine(u"REG Operation [Parameter List]");
    reg::printLine(u"");
    reg::printLine(u"  Operation  [ QUERY   | ADD    | DELETE  | EXPORT  | IMPORT ]");
    reg::printLine(u"");
    reg::printLine(u"Return Code: (Except for REG COMPARE)");
    reg::printLine(u"");
    reg::printLine(u"  0 - Successful");
    reg::printLine(u"  1 - Failed");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::u16string> args;
    // argv[1] is the operation; the arguments after it go to the command as UTF-16.
    for (int i = 2; i < argc; ++i) args.push_back(win::toUtf16(argv[i]));
    // Uppercased so operations match in any case; with no arguments the operation is empty and
    // ends at the invalid-syntax message.
    std::u16string operation = argc > 1 ? win::toUpper(win::toUtf16(argv[1])) : u"";
    // Only /? and -? print the usage, and they return 0.
    if (operation == u"/?" || operation == u"-?") {
        printUsage();
        return 0;
    }
    if (operation == u"QUERY") return reg::queryCommand(args);
    if (operation == u"ADD") return reg::addCommand(args);
    if (operation == u"DELETE") return reg::deleteCommand(args);
    if (operation == u"EXPORT") return reg::exportCommand(args);
    if (operation == u"IMPORT") return reg::importCommand(args);
    // An unknown operation prints the error and returns 1, the usage's Failed code.
    reg::printError(u"ERROR: Invalid syntax.");
    reg::printError(u"Type \"REG /?\" for usage.");
    return 1;
}
