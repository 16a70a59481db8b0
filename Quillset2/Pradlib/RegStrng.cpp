#include "RegStrng.h"

CRegistryString::CRegistryString(HKEY root, std::u16string_view keyPath, std::u16string_view valueName,
                                 std::u16string_view defaultText, bool readNow, bool writeBack)
    : root_(root), keyPath_(keyPath), valueName_(valueName), text_(defaultText), writeBack_(writeBack) {
    if (readNow) Read(defaultText);
}

CRegistryString::~CRegistryString() {
    if (changed_ && writeBack_) Write();
    Close();
}

bool CRegistryString::Read(std::u16string_view defaultText) {
    if (IsOpen()) return false;
    text_ = defaultText;
    if (!Open(root_, keyPath_, KEY_ALL_ACCESS) && !Open(root_, keyPath_, KEY_READ)) return false;
    std::u16string value;
    if (!QueryString(valueName_, value)) return false;
    text_ = std::move(value);
    return true;
}

void CRegistryString::Set(std::u16string_view text) {
    text_ = text;
    changed_ = true;
}

bool CRegistryString::Write() {
    if (!IsOpen() && !Create(root_, keyPath_)) return false;
    if (!SetString(valueName_, text_)) return false;
    changed_ = false;
    return true;
}
