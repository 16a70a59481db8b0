// reg export KEY FILE [/y] and reg import FILE
#include <fstream>
#include <sstream>

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "key_contents.h"
#include "reg_script.h"
#include "win/files.h"

namespace reg {

int exportCommand(const std::vector<std::u16string>& args) {
    constexpr std::u16string_view command = u"EXPORT";
    auto parsed = Arguments::parse(args, {u"y"}, {});
    // Both the key and the file name are positional; /y is the only switch.
    if (!parsed || parsed->positional().size() != 2) return invalidSyntax(command);
    auto key = parseKeyName(parsed->positional()[0]);
    if (!key) return invalidKeyName(command);
    std::u16string script;
    // The whole script is built before the file is touched, so a registry error leaves an existing
    // file as it was.
    if (LONG error = exportScript(*key, script)) return failed(error);

    const std::u16string& fileName = parsed->positional()[1];
    auto file = win::hostPath(fileName);
    // A name that win::hostPath cannot map is reported as path not found.
    if (!file) return failed(ERROR_PATH_NOT_FOUND);
    // An existing file is overwritten only with /y or a yes answer; otherwise cancelled() is
    // returned.
    if (std::filesystem::exists(*file) && !parsed->has(u"y") &&
        !confirm(u"File " + fileName + u" already exists. Overwrite (Yes/No)?"))
        return cancelled();
    std::ofstream out(*file, std::ios::binary | std::ios::trunc);
    std::string bytes = encodeScriptFile(script);
    // Both the write and the flush are checked before success is reported.
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !(out.flush())) {
        printError(u"ERROR: Unable to write to the file. There may be a disk or file system error.");
        return 1;
    }
    return succeeded();
}

int importCommand(const std::vector<std::u16string>& args) {
    auto parsed = Arguments::parse(args, {}, {});
    if (!parsed || parsed->positional().size() != 1) return invalidSyntax(u"IMPORT");
    auto file = win::hostPath(parsed->positional()[0]);
    std::ifstream in;
    // An unmappable name leaves the stream unopened, so it fails the same check as a missing file.
    if (file) in.open(*file, std::ios::binary);
    if (!in) {
        printError(u"ERROR: Error opening the file. There may be a disk or file system error.");
        return 1;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    LONG error = importScript(decodeScriptFile(bytes.str()));
    // importScript applies lines as it goes, so lines before a bad one may already be in the
    // registry when either message is printed.
    if (error == ERROR_BAD_FORMAT) {
        printError(u"ERROR: The specified file is not a registry script.");
        printError(u"You can only import binary registry files from within the registry editor.");
        return 1;
    }
    if (error) {
        printError(u"ERROR: Error accessing the registry.");
        return 1;
    }
    return succeeded();
}

}  // namespace reg
