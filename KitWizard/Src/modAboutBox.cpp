#include "modAboutBox.h"

#include <memory>

#include "App.h"
#include "frmAbout.h"
#include "mdlUtilities.h"

namespace modAboutBox {

namespace {

std::unique_ptr<frmAbout>& aboutBox() {
    static std::unique_ptr<frmAbout> box;
    return box;
}

}  // namespace

void launchUpdateCheck() {
    const AppInfo& app = App();
    const std::string version =
        std::to_string(app.major) + "." + std::to_string(app.minor) + "." + std::to_string(app.revision);
    mdlUtilities::openFile({app.path + "\\Uplook.exe", version, kUpdatePage});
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
