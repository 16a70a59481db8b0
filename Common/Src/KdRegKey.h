// CKdRegKey: a root key and a sub-key path opened on demand, with typed values, enumeration, deletion
// of trees and connection to another machine's registry. Results are Win32 error codes;
// ERROR_INVALID_HANDLE (6) marks a missing root, path, key or file name. Only string allocation throws.
#pragma once

#include <memory>

#include "KdString.h"
#include "win/registry.h"

class CKdRegKey {
public:
    static constexpr REGSAM defaultAccess = KEY_READ | KEY_WRITE;  // 0x2001F

    explicit CKdRegKey(bool open = false);
    CKdRegKey(HKEY root, const WCHAR* subKey, bool open = false);
    CKdRegKey(HKEY root, const WCHAR* subKey, REGSAM access, bool open);
    CKdRegKey(const CKdRegKey& other, bool open = false);
    explicit CKdRegKey(HKEY openKey);
    virtual ~CKdRegKey();

    CKdRegKey& operator=(const CKdRegKey& other);  // copies root and path, opens with creation
    CKdRegKey& operator=(HKEY openKey);
    CKdRegKey& operator=(const WCHAR* path);

    void Init();
    bool IsOpen() const { return m_key != nullptr; }
    bool IsRemote() const { return m_remoteRoot != nullptr; }
    HKEY GetKey() const { return m_key; }
    LONG Open(bool create = true);
    LONG Create();
    LONG Close();
    LONG SetSubKey(const WCHAR* path, bool open = true);
    LONG AppendSubKey(const WCHAR* name, bool open = true);
    LONG ToParent();
    CKdString GetSubKey() const;

    bool ValueExists(const WCHAR* name);
    LONG SetDword(const WCHAR* name, DWORD value, bool overwrite = true);
    LONG SetString(const WCHAR* name, const CKdString& text, bool overwrite = true);
    LONG SetBinary(const WCHAR* name, const void* data, DWORD size, bool overwrite = true);
    LONG QueryValue(const WCHAR* name, DWORD* type, void* buffer, DWORD* size, bool create = true);
    // ERROR_INVALID_DATA unless the value is a 4-byte REG_DWORD or REG_BINARY.
    LONG GetDword(const WCHAR* name, DWORD* value, bool create = true);
    // Into the caller's buffer, always terminated; a text (or its expansion) that does not fit gives
    // ERROR_MORE_DATA with the size needed in *size.
    LONG GetString(const WCHAR* name, WCHAR* buffer, DWORD* size, bool create = true, bool expand = false);
    // Into a new BSTR (the caller frees it), whatever the length.
    LONG GetString(const WCHAR* name, BSTR* text, bool create = true, bool expand = false);
    LONG DeleteValue(const WCHAR* name);

    LONG ResetEnumeration();
    LONG ResetValueEnumeration();
    LONG EnumSubKey(WCHAR* buffer, DWORD chars);
    LONG NextSubKeyName(BSTR* name);  // *name is null when the enumeration fails
    LONG SubKeyNameAt(DWORD index, BSTR* name);
    LONG EnumValue(WCHAR* name, DWORD* nameChars, DWORD* type, BYTE* data, DWORD* dataSize);
    LONG EnumValueAt(DWORD index, WCHAR* name, DWORD* nameChars, DWORD* type);
    LONG QueryInfo(WCHAR* keyClass, DWORD* classChars, DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* maxClassChars,
                   DWORD* values, DWORD* maxValueNameChars, DWORD* maxValueBytes, DWORD* securityBytes,
                   FILETIME* lastWrite);
    LONG SubKeyCount();  // -1 on failure
    LONG ValueCount();

    // Hive files, key security and change notification are not offered by the registry layer: after
    // their argument checks they give ERROR_CALL_NOT_IMPLEMENTED.
    LONG SaveKey(const WCHAR* file = nullptr);
    LONG LoadKey(const WCHAR* file = nullptr);
    LONG ReplaceKey(const WCHAR* newFile, const WCHAR* oldFile);
    LONG UnloadKey();
    LONG NotifyChange(bool watchSubtree, DWORD filter, HANDLE event, bool asynchronous);

    // Deletes the key with everything below it.
    LONG DeleteKey();
    LONG DeleteTree(const WCHAR* path);

    // A new key on the other machine's root (the caller deletes it); on failure the remote registry
    // service is checked and reported.
    static LONG ConnectRemote(const WCHAR* machine, HKEY root, CKdRegKey** key);
    // Writes event 103 (a failed step) or 104 (the service does not run) of "TolvexQuenta_KdFl";
    // returns the failure as an HRESULT, S_FALSE when the service does not run, S_OK when it runs.
    static HRESULT CheckRemoteRegistry(const WCHAR* machine);

private:
    LONG EnsureOpen(bool create = true);
    LONG SetBinaryTyped(const WCHAR* name, DWORD type, const void* data, DWORD size, bool overwrite);
    bool HasRootAndPath() const { return m_root && !m_path.IsEmpty(); }

    std::shared_ptr<HKEY__> m_remoteRoot;  // another machine's root, shared by copies, closed by the last
    HKEY m_root = HKEY_LOCAL_MACHINE;
    HKEY m_key = nullptr;
    CKdString m_path;
    REGSAM m_access = defaultAccess;
    DWORD m_subKeyIndex = 0;
    DWORD m_valueIndex = 0;
};
