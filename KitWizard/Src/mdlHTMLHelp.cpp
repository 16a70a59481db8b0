#include "mdlHTMLHelp.h"

#include <filesystem>

#include "App.h"
#include "Procedure.h"
#include "Seams.h"
#include "classLog.h"
#include "modLocalize.h"
#include "win/files.h"
#include "win/text.h"

namespace mdlHTMLHelp {

long long g_hwndHelp = 0;

namespace {

constexpr const char* kModule = "mdlHTMLHelp";
constexpr const char* kHelpName = "OrvikHelp";
constexpr const char* kExtension = ".html";

bool fileExists(const std::string& windowsPath) {
    auto file = win::hostPath(win::toUtf16(windowsPath));  // finds the file in any case of its name
    std::error_code ec;
    return file && std::filesystem::is_regular_file(*file, ec);
}

}  // namespace

std::string getHelpFileName() {
    return runProcedure(kModule, "getHelpFileName", std::string(), [&](Procedure& p, std::string& file) {
        const std::string base = App().path + "\\" + kHelpName;
        std::string code;
        p.step([&] { code = modLocalize::getUsersCurrentLanguage(); });
        p.step([&] {
            for (const std::string& candidate : {base + "_" + code + kExtension, base + "_ENU" + kExtension})
                if (fileExists(candidate)) {
                    file = candidate;
                    return;
                }
            file = base + kExtension;
        });
    });
}

void showCHMHelp(const std::string& path, QWidget* window) {
    runProcedure(kModule, "showCHMHelp", [&](Procedure& p) {
        p.step([&] { g_hwndHelp = seams().helpViewer->show(path, window); });
        g_objLog().log("hwndHelp returned = " + std::to_string(g_hwndHelp), VerInfo, p.label());
    });
}

}  // namespace mdlHTMLHelp
