// Message boxes as the kit's programs show them, behind an interface that tests script.
#pragma once

#include <string>

enum class MsgButtons { OK, OKCancel, YesNo, YesNoCancel };
enum class MsgIcon { None, Information, Critical, Exclamation };
enum class MsgAnswer { OK, Cancel, Yes, No };

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    virtual MsgAnswer show(const std::string& text, MsgButtons buttons, MsgIcon icon, const std::string& title) = 0;
};

// A modal Qt message box; CR LF in the text breaks lines.
class QtMessageBox : public IMessageBox {
public:
    MsgAnswer show(const std::string& text, MsgButtons buttons, MsgIcon icon, const std::string& title) override;
};
