#include "modAboutBox.h"

#include <filesystem>
#include <memory>

#include "App.h"
#include "classLog.h"
#include "frmAbout.h"
#include "mdlUtilities.h"
#include "win/files.h"
#include "win/text.h"

namespace modAboutBox {

namespace {

std::unique_ptr<frmAbout>& aboutBox() {
    static std::unique_ptr<frmAbout> box;
    return box;
}

}  // namespace

void launchUpdateCheck() {
    const std::string program = App().path + "\\Uplook.exe";
    auto file = win::hostPath(win::toUtf16(program));
    std::error_code ec;
    if (!file || !std::filesystem::is_regular_file(*file, ec)) {
        g_objLog().log("No update checker at " + program + "; no update check.", VerInfo, "[modAboutBox]launchUpdateCheck");
        return;
    }
    const AppInfo& app = App();
    const std::string version =
        std::to_string(app.major) + "." + std::to_string(app.minor) + "." + std::to_string(app.revision);
    mdlUtilities::openFile({program, version, kUpdatePage});
}

void showAboutBox() {
    auto& box = aboutBox();
    if (!box) box = std::make_unique<frmAbout>();
    box->exec();
    if (box->closedByWindow()) box.reset();
}

frmAbout* loadedAboutBox() { return aboutBox().get(); }

void unloadAboutBox() { aboutBox().reset(); }

}  // namespace modAboutBox
