/*
 * Wraps a registry key as a root, a sub-key path and an access mask, and opens the key only when a
 * method needs it. EnsureOpen calls Open, which closes any held handle, tries RegOpenKeyExW and,
 * when asked to create, falls back to Create. SetSubKey, AppendSubKey and ToParent close the
 * handle before changing the path, so m_key follows m_path. Value reads and writes, enumeration
 * and counts all go through EnsureOpen. Enumeration keeps its own cursors for sub-keys and values.
 */
#include "KdRegKey.h"

#include <algorithm>
#include <vector>

namespace {

const WCHAR kDefaultPath[] = u"Software\\Keldrin";
// Non-const because RegCreateKeyExW takes the class as a writable string.
WCHAR kKeyClass[] = u"Keldri";
const WCHAR kDefaultHiveFile[] = u"KDKey";

bool isEmpty(const WCHAR* text) { return !text || !*text; }

}  // namespace

// Init sets HKEY_LOCAL_MACHINE with kDefaultPath; open creates the key if it is missing.
CKdRegKey::CKdRegKey(bool open) {
    Init();
    if (open) Open(true);
}

CKdRegKey::CKdRegKey(HKEY root, const WCHAR* subKey, bool open) : CKdRegKey(root, subKey, defaultAccess, open) {}

CKdRegKey::CKdRegKey(HKEY root, const WCHAR* subKey, REGSAM access, bool open) {
    Init();
    m_root = root;
    m_path = CKdString(subKey);
    m_access = access;
    if (open) Open(true);
}

// Copies the remote root, root and path. It copies neither the access mask, which Init resets to
// defaultAccess, nor the handle, so each object opens its own.
CKdRegKey::CKdRegKey(const CKdRegKey& other, bool open) {
    Init();
    m_remoteRoot = other.m_remoteRoot;
    m_root = other.m_root;
    m_path = other.m_path;
    if (open) Open(true);
}

// Adopts an already open handle; Close releases it unless it equals m_root.
CKdRegKey::CKdRegKey(HKEY openKey) {
    Init();
    m_key = openKey;
}

CKdRegKey::~CKdRegKey() { Close(); }

CKdRegKey& CKdRegKey::operator=(const CKdRegKey& other) {
    // Without this check Close and Init would wipe the fields before they are copied.
    if (&other == this) return *this;
    Close();
    Init();
    m_remoteRoot = other.m_remoteRoot;
    m_root = other.m_root;
    m_path = other.m_path;
    Open(true);
    return *this;
}

CKdRegKey& CKdRegKey::operator=(HKEY openKey) {
    Close();
    Init();
    m_key = openKey;
    return *this;
}

CKdRegKey& CKdRegKey::operator=(const WCHAR* path) {
    SetSubKey(path, true);
    return *this;
}

// Does not close m_key, so every caller that may hold a handle calls Close first.
void CKdRegKey::Init() {
    m_remoteRoot.reset();
    m_root = HKEY_LOCAL_MACHINE;
    m_key = nullptr;
    m_path = CKdString(kDefaultPath);
    m_access = defaultAccess;
    m_subKeyIndex = 0;
    m_valueIndex = 0;
}

// With create, a failed open returns Create's result instead of the open error.
LONG CKdRegKey::Open(bool create) {
    Close();
    if (!HasRootAndPath()) return ERROR_INVALID_HANDLE;
    LONG result = RegOpenKeyExW(m_root, m_path.c_str(), 0, m_access, &m_key);
    if (result != ERROR_SUCCESS) {
        m_key = nullptr;
        if (create) return Create();
    }
    return result;
}

LONG CKdRegKey::Create() {
    if (!HasRootAndPath()) return ERROR_INVALID_HANDLE;
    Close();
    DWORD disposition = 0;
    // RegCreateKeyExW also opens a key that already exists; the disposition that tells which is
    // not used.
    LONG result = RegCreateKeyExW(m_root, m_path.c_str(), 0, kKeyClass, REG_OPTION_NON_VOLATILE, m_access, nullptr,
                                  &m_key, &disposition);
    if (result != ERROR_SUCCESS) m_key = nullptr;
    return result;
}

LONG CKdRegKey::Close() {
    if (!m_key) return ERROR_SUCCESS;
    // m_key is cleared before the close, so the object counts as closed even when RegCloseKey
    // fails.
    HKEY key = m_key;
    m_key = nullptr;
    if (key == m_root) return ERROR_INVALID_HANDLE;  // the root is not this key's to close
    return RegCloseKey(key);
}

LONG CKdRegKey::EnsureOpen(bool create) { return m_key ? ERROR_SUCCESS : Open(create); }

LONG CKdRegKey::SetSubKey(const WCHAR* path, bool open) {
    Close();
    m_path = CKdString(path);
    return open ? Open(true) : ERROR_SUCCESS;
}

LONG CKdRegKey::AppendSubKey(const WCHAR* name, bool open) {
    CKdString path = m_path;
    if (path.IsEmpty()) {
        path = CKdString(name);
    } else {
        // Example: Software\Keldrin plus Sub becomes Software\Keldrin\Sub; a path already ending
        // in a backslash gets none added.
        if (path.c_str()[path.GetLength() - 1] != u'\\') path += CKdString(u"\\");
        path += CKdString(name);
    }
    return SetSubKey(path.c_str(), open);
}

LONG CKdRegKey::ToParent() {
    Close();
    // Example: Software\Keldrin becomes Software. A path without a backslash stays as it is, and
    // the result is opened with creation.
    int slash = m_path.ReverseFind(u'\\');
    if (slash >= 0) m_path = m_path.Left(slash);
    return Open(true);
}

CKdString CKdRegKey::GetSubKey() const {
    CKdString path = m_path;
    path.EnsureNotNull();
    return path;
}

bool CKdRegKey::ValueExists(const WCHAR* name) {
    // Opening here creates a missing key. False covers both a key that cannot be opened and a
    // missing value.
    if (EnsureOpen() != ERROR_SUCCESS) return false;
    return RegQueryValueExW(m_key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

LONG CKdRegKey::SetDword(const WCHAR* name, DWORD value, bool overwrite) {
    return SetBinaryTyped(name, REG_DWORD, &value, sizeof value, overwrite);
}

LONG CKdRegKey::SetString(const WCHAR* name, const CKdString& text, bool overwrite) {
    // Counts the terminator: the text abc stores (3 + 1) * 2 = 8 bytes.
    DWORD bytes = static_cast<DWORD>(text.GetLength() + 1) * sizeof(WCHAR);
    return SetBinaryTyped(name, REG_SZ, text.c_str(), bytes, overwrite);
}

LONG CKdRegKey::SetBinary(const WCHAR* name, const void* data, DWORD size, bool overwrite) {
    return SetBinaryTyped(name, REG_BINARY, data, size, overwrite);
}

LONG CKdRegKey::SetBinaryTyped(const WCHAR* name, DWORD type, const void* data, DWORD size, bool overwrite) {
    if (LONG result = EnsureOpen()) return result;
    // With overwrite false, an existing value is left alone and the call still reports success.
    if (!overwrite && ValueExists(name)) return ERROR_SUCCESS;
    return RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), size);
}

LONG CKdRegKey::QueryValue(const WCHAR* name, DWORD* type, void* buffer, DWORD* size, bool create) {
    if (LONG result = EnsureOpen(create)) return result;
    return RegQueryValueExW(m_key, name, nullptr, type, static_cast<BYTE*>(buffer), size);
}

LONG CKdRegKey::GetDword(const WCHAR* name, DWORD* value, bool create) {
    DWORD stored = 0, type = REG_NONE, size = sizeof stored;
    LONG result = QueryValue(name, &type, &stored, &size, create);
    if (result != ERROR_SUCCESS) return result;
    if (size != sizeof stored || (type != REG_DWORD && type != REG_BINARY)) return ERROR_INVALID_DATA;
    // value may be null to check only that a valid 4-byte value is there.
    if (value) *value = stored;
    return ERROR_SUCCESS;
}

LONG CKdRegKey::GetString(const WCHAR* name, WCHAR* buffer, DWORD* size, bool create, bool expand) {
    if (!buffer || !size || *size < sizeof(WCHAR)) return ERROR_INVALID_PARAMETER;
    DWORD capacity = *size;
    LONG result = QueryValue(name, nullptr, buffer, size, create);
    // *size then leaves room for the data plus one terminator.
    if (result == ERROR_MORE_DATA) *size += sizeof(WCHAR);  // room for a terminator the data may lack
    if (result != ERROR_SUCCESS) return result;
    // Stored text need not be terminated: terminate it inside the buffer or ask for room.
    DWORD chars = *size / sizeof(WCHAR);
    while (chars > 0 && buffer[chars - 1] == u'\0') --chars;
    // Trailing nulls were trimmed first. Example: capacity 8 and the unterminated value abcd (8
    // bytes) give chars 4, which needs 10 bytes, so *size becomes 10 and ERROR_MORE_DATA is
    // returned.
    if ((chars + 1) * sizeof(WCHAR) > capacity) {
        *size = (chars + 1) * sizeof(WCHAR);
        return ERROR_MORE_DATA;
    }
    buffer[chars] = u'\0';
    *size = (chars + 1) * sizeof(WCHAR);
    if (!expand) return ERROR_SUCCESS;
    // Expansion works on the terminated raw text. If the expansion does not fit, the buffer keeps
    // that raw text and *size gives the bytes the expanded text needs.
    CKdString text(buffer);
    text.ExpandEnvironmentVariables();
    DWORD needed = static_cast<DWORD>(text.GetLength() + 1) * sizeof(WCHAR);
    *size = needed;
    if (needed > capacity) return ERROR_MORE_DATA;
    std::copy(text.c_str(), text.c_str() + text.GetLength() + 1, buffer);
    return ERROR_SUCCESS;
}

LONG CKdRegKey::GetString(const WCHAR* name, BSTR* text, bool create, bool expand) {
    if (!text) return ERROR_INVALID_PARAMETER;
    *text = nullptr;
    // Two bytes beyond what the query may write keep unterminated data terminated.
    std::vector<BYTE> buffer(1024 + sizeof(WCHAR), 0);
    DWORD size = 1024;
    LONG result = QueryValue(name, nullptr, buffer.data(), &size, create);
    // size now holds the bytes needed. A value that grew again before the second query ends with
    // that query's ERROR_MORE_DATA.
    if (result == ERROR_MORE_DATA) {
        buffer.assign(size + sizeof(WCHAR), 0);
        result = QueryValue(name, nullptr, buffer.data(), &size, create);
    }
    if (result != ERROR_SUCCESS) return result;
    const auto* chars = reinterpret_cast<const WCHAR*>(buffer.data());
    // Trailing nulls and any odd last byte are dropped before the BSTR is made.
    UINT length = size / sizeof(WCHAR);
    while (length > 0 && chars[length - 1] == u'\0') --length;
    CKdString value(std::u16string(chars, length).c_str());
    if (expand) value.ExpandEnvironmentVariables();
    *text = value.EnsureNotNull().Detach();
    return ERROR_SUCCESS;
}

LONG CKdRegKey::DeleteValue(const WCHAR* name) {
    if (LONG result = EnsureOpen()) return result;
    return RegDeleteValueW(m_key, name);
}

LONG CKdRegKey::ResetEnumeration() {
    m_subKeyIndex = 0;
    m_valueIndex = 0;
    return ERROR_SUCCESS;
}

LONG CKdRegKey::ResetValueEnumeration() {
    m_valueIndex = 0;
    return ERROR_SUCCESS;
}

// The cursor advances even when the call fails. chars is the buffer size in WCHARs, terminator
// included.
LONG CKdRegKey::EnumSubKey(WCHAR* buffer, DWORD chars) {
    if (LONG result = EnsureOpen()) return result;
    DWORD index = m_subKeyIndex++;
    return RegEnumKeyExW(m_key, index, buffer, &chars, nullptr, nullptr, nullptr, nullptr);
}

LONG CKdRegKey::NextSubKeyName(BSTR* name) {
    if (!name) return ERROR_INVALID_PARAMETER;
    *name = nullptr;
    // 256 WCHARs fit the longest key name the registry allows, 255 characters, with its
    // terminator.
    WCHAR buffer[256];
    LONG result = EnumSubKey(buffer, 256);
    if (result != ERROR_SUCCESS) return result;
    *name = CKdString(buffer).EnsureNotNull().Detach();
    return ERROR_SUCCESS;
}

LONG CKdRegKey::SubKeyNameAt(DWORD index, BSTR* name) {
    // The cursor ends at index + 1, so a following NextSubKeyName continues from there.
    m_subKeyIndex = index;
    return NextSubKeyName(name);
}

LONG CKdRegKey::EnumValue(WCHAR* name, DWORD* nameChars, DWORD* type, BYTE* data, DWORD* dataSize) {
    if (LONG result = EnsureOpen()) return result;
    DWORD index = m_valueIndex++;
    return RegEnumValueW(m_key, index, name, nameChars, nullptr, type, data, dataSize);
}

// Leaves m_valueIndex as it is and returns no data.
LONG CKdRegKey::EnumValueAt(DWORD index, WCHAR* name, DWORD* nameChars, DWORD* type) {
    if (LONG result = EnsureOpen()) return result;
    return RegEnumValueW(m_key, index, name, nameChars, nullptr, type, nullptr, nullptr);
}

LONG CKdRegKey::QueryInfo(WCHAR* keyClass, DWORD* classChars, DWORD* subKeys, DWORD* maxSubKeyChars,
                          DWORD* maxClassChars, DWORD* values, DWORD* maxValueNameChars, DWORD* maxValueBytes,
                          DWORD* securityBytes, FILETIME* lastWrite) {
    if (LONG result = EnsureOpen()) return result;
    return RegQueryInfoKeyW(m_key, keyClass, classChars, nullptr, subKeys, maxSubKeyChars, maxClassChars, values,
                            maxValueNameChars, maxValueBytes, securityBytes, lastWrite);
}

LONG CKdRegKey::SubKeyCount() {
    DWORD count = 0;
    LONG result = QueryInfo(nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return result == ERROR_SUCCESS ? static_cast<LONG>(count) : -1;
}

// Also -1 on failure.
LONG CKdRegKey::ValueCount() {
    DWORD count = 0;
    LONG result = QueryInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr);
    return result == ERROR_SUCCESS ? static_cast<LONG>(count) : -1;
}

LONG CKdRegKey::SaveKey(const WCHAR* file) {
    // A null file falls back to kDefaultHiveFile before the checks.
    if (!file) file = kDefaultHiveFile;
    if (EnsureOpen() != ERROR_SUCCESS || isEmpty(file)) return ERROR_INVALID_HANDLE;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

LONG CKdRegKey::LoadKey(const WCHAR* file) {
    if (!file) file = kDefaultHiveFile;
    // Unlike SaveKey, this needs no open key, only a root and a path.
    if (!HasRootAndPath() || isEmpty(file)) return ERROR_INVALID_HANDLE;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

LONG CKdRegKey::ReplaceKey(const WCHAR* newFile, const WCHAR* /*oldFile*/) {
    if (EnsureOpen() != ERROR_SUCCESS || isEmpty(newFile)) return ERROR_INVALID_HANDLE;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

LONG CKdRegKey::UnloadKey() {
    if (!HasRootAndPath()) return ERROR_INVALID_HANDLE;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

LONG CKdRegKey::NotifyChange(bool, DWORD, HANDLE, bool) {
    if (LONG result = EnsureOpen()) return result;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

LONG CKdRegKey::DeleteKey() {
    // Opening with creation first means a missing key is created and then deleted. A key whose
    // handle equals the root is left in place and success is returned.
    LONG result = Open(true);
    if (result != ERROR_SUCCESS) return result;
    if (!HasRootAndPath() || m_key == m_root) return result;
    Close();
    // RegDeleteKeyW refuses a key that still has sub-keys, so DeleteTree empties it first.
    if (RegDeleteKeyW(m_root, m_path.c_str()) == ERROR_SUCCESS) return ERROR_SUCCESS;
    return DeleteTree(m_path.c_str());
}

// Always enumerates index 0, since each deleted child moves the next one down. Example: for A with
// children B and C, A\B goes, then A\C takes index 0 and goes, the enumeration fails and A is
// deleted. The first child that cannot be deleted ends the loop, and A's own deletion is attempted
// anyway.
LONG CKdRegKey::DeleteTree(const WCHAR* path) {
    HKEY key = nullptr;
    // A key that cannot be opened is still passed to RegDeleteKeyW, and that call's result is
    // returned.
    if (RegOpenKeyExW(m_root, path, 0, m_access, &key) != ERROR_SUCCESS) return RegDeleteKeyW(m_root, path);
    for (;;) {
        WCHAR name[256];
        DWORD chars = 256;
        bool more = RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        if (!more || DeleteTree((CKdString(path) + u"\\" + name).c_str()) != ERROR_SUCCESS) {
            if (key != m_root) RegCloseKey(key);
            return RegDeleteKeyW(m_root, path);
        }
    }
}
