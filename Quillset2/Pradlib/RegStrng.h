// CRegistryString: a text kept in one registry string value, read at construction if asked and
// written back when changed.
#pragma once

#include "RegKey.h"

class CRegistryString : public CRegistryKey {
public:
    CRegistryString(HKEY root, std::u16string_view keyPath, std::u16string_view valueName,
                    std::u16string_view defaultText = {}, bool readNow = true, bool writeBack = false);
    ~CRegistryString() override;

    // Opens the key (for all access, else for reading; it stays open) and reads the value; the default
    // stays when the key or value is missing.
    bool Read(std::u16string_view defaultText = {});
    const std::u16string& Get() const { return text_; }
    void Set(std::u16string_view text);
    // Creates the key when none is open and writes the value; false when either fails.
    bool Write();
    bool IsEmpty() const { return text_.empty(); }

private:
    HKEY root_;
    std::u16string keyPath_;
    std::u16string valueName_;
    std::u16string text_;
    bool changed_ = false;
    bool writeBack_;
};
