#include "LocalizedForm.h"

#include <QApplication>
#include <QWidget>

#include "modLocalize.h"

namespace {

struct BusyPointer {
    BusyPointer() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyPointer() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

void relocalizeOpenForms(int32_t languageId) {
    BusyPointer busy;
    modLocalize::g_nLanguageID = languageId;
    modLocalize::InitalizeLanguages();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<LocalizedForm*>(window)) form->controlInit();
}
