// The wizard's help window: HTML pages of the kit shown in a text browser, which runs no script and
// loads nothing but files of the help's own folder.
#pragma once

#include "Seams.h"

class QTextBrowser;

class HelpBrowser : public IHelpViewer {
public:
    long long show(const std::string& file, QWidget* owner) override;

private:
    QTextBrowser* window_ = nullptr;  // one window, reused, kept until the program ends
};
