// Forms whose texts come from the string table; a language change sets them again on every open form.
#pragma once

#include <cstdint>

class LocalizedForm {
public:
    virtual ~LocalizedForm() = default;
    // Sets every caption, label and tool tip from the string table.
    virtual void controlInit() = 0;
};

// Switches to the language: loads its texts and fonts and runs the text set-up of every open form
// (shown or hidden), with the busy pointer meanwhile.
void relocalizeOpenForms(int32_t languageId);
