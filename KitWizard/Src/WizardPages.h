// The wizard's pages: each a single window created by its first use and kept (hidden) until the program
// ends, and the uninstall choice they share.
#pragma once

#include <memory>

class frmPage1;
class frmPage2;
class frmFinish;

extern bool g_bUninstall;  // the welcome page's uninstall box is ticked

template <class Page>
std::unique_ptr<Page>& pageSlot() {
    static std::unique_ptr<Page> slot;
    return slot;
}

template <class Page>
Page& page() {
    auto& slot = pageSlot<Page>();
    if (!slot) slot = std::make_unique<Page>();
    return *slot;
}

template <class Page>
bool pageLoaded() {
    return pageSlot<Page>() != nullptr;
}

frmPage1& page1();
frmPage2& page2();
frmFinish& finishPage();

// Unloads every page and forgets the uninstall choice (a new run in tests).
void unloadPages();
