#include "Display.h"

#include <iostream>
#include <optional>
#include <string>

#include "App.h"
#include "DisplayCheck.h"
#include "classLog.h"
#include "modMain.h"

bool displayServesRun() {
    const std::optional<std::string> lack = displayLack();
    if (!lack) return true;
    const std::string label = procLabel("Display", "displayServesRun");
    if (modMain::silentRun()) {
        if (displayAskedFor()) g_objLog().log(*lack + ": the run goes on without one.", Info, label);
        return true;
    }
    const std::string refusal = *lack + ", and the wizard's pages need one.  Run it where a display can be opened, "
                                        "or with -silentconfigure or -silentuninstall, which need none.";
    g_objLog().log(refusal, LogError, label);
    std::cerr << App().exeName << ": " << refusal << "\n";
    return false;
}
