#include "SnmpTrap.h"

#include <algorithm>
#include <vector>

#include "Trace.h"
#include "TrapDocument.h"
#include "TrapFolder.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/xml.h"

using datasvc::hrText;
using datasvc::MethodTrace;

namespace {

constexpr char16_t trapEventName[] = u"_QuentaSNMPTrapEvent";
constexpr char16_t trapFilePattern[] = u"TRP*.TMP";
constexpr char16_t partialFilePattern[] = u"NEW*.TMP";

// A new, empty file "NEWxxxx.TMP" in the Data folder, where a document is written before it takes a trap
// file's name; empty when none can be made. Made by name like the trap files: a name that does not exist yet
// would cost a search of the whole folder for a match in another case.
std::u16string newPartialFile() {
    WCHAR name[MAX_PATH] = {};
    if (!GetTempFileNameW(datasvc::dataFolderPath().c_str(), u"NEW", 0, name)) return {};
    return name;
}

struct DatedFile {
    std::filesystem::file_time_type written;
    std::u16string path;
    auto operator<=>(const DatedFile&) const = default;
};

struct FoundFile {
    std::u16string path;
    bool empty;
};

// The files in a folder matching a pattern.
std::vector<FoundFile> filesMatching(const std::u16string& folder, const char16_t* pattern) {
    std::vector<FoundFile> files;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        files.push_back({folder + found.cFileName, found.nFileSizeLow == 0 && found.nFileSizeHigh == 0});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

std::string narrow(const std::u16string& text) { return win::toUtf8(text); }

}  // namespace

CSnmpTrap::CSnmpTrap() : logger_(log4cxx::Logger::getLogger("CSnmpTrap")) {
    if (!datasvc::ensureDataFolder())
        LOG4CXX_ERROR(logger_, "Cannot create the folder " << narrow(datasvc::dataFolderPath()));
    queueEarlierTrapFiles();
}

HRESULT CSnmpTrap::SendMonitoredEventTrap(SHORT nEventType, BSTR bstrEventSource, BSTR bstrEventCategory,
                                          LONG lEventId, BSTR bstrEventDate, BSTR bstrEventUser,
                                          BSTR bstrEventComputer, BSTR bstrEventDescription,
                                          BSTR bstrEventEMSNotes) {
    MethodTrace trace(logger_, "CSnmpTrap::SendMonitoredEventTrap");
    IXMLDOMDocument* document = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                                  reinterpret_cast<void**>(&document));
    if (FAILED(hr)) {
        LOG4CXX_ERROR(logger_, "Failed to CreateInstance on an XML DOM" << hrText(hr));
        return hr;
    }
    const datasvc::TrapFields fields{nEventType,    bstrEventSource,   bstrEventCategory,
                                     lEventId,      bstrEventDate,     bstrEventUser,
                                     bstrEventComputer, bstrEventDescription, bstrEventEMSNotes};
    hr = datasvc::buildTrapDocument(document, fields);
    if (SUCCEEDED(hr)) {
        std::u16string path = generateNewFileName();
        LOG4CXX_DEBUG(logger_, "XML Trap Filename: " << narrow(path));
        hr = path.empty() ? HRESULT_FROM_WIN32(GetLastError()) : saveTrapFile(document, path);
        if (SUCCEEDED(hr)) pending_.push_back(path);
    }
    if (FAILED(hr)) LOG4CXX_ERROR(logger_, "Failed to save DOM to dynaDom.xml" << hrText(hr));
    document->Release();
    HRESULT signalled = signalTrapEvent();
    return FAILED(hr) ? hr : signalled;
}

HRESULT CSnmpTrap::saveTrapFile(IXMLDOMDocument* document, const std::u16string& path) {
    const std::u16string partial = newPartialFile();
    if (partial.empty()) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        DeleteFileW(path.c_str());
        return hr;
    }
    VARIANT destination;
    VariantInit(&destination);
    destination.vt = VT_BSTR;
    destination.bstrVal = SysAllocStringLen(partial.data(), static_cast<UINT>(partial.size()));
    HRESULT hr = destination.bstrVal ? document->save(destination) : E_OUTOFMEMORY;
    VariantClear(&destination);
    // File systems stamp times coarsely; a burst of traps still gets strictly increasing times.
    const auto written =
        std::max(std::filesystem::file_time_type::clock::now(), lastWriteTime_ + std::chrono::microseconds(1));
    if (SUCCEEDED(hr) && !datasvc::setLastWriteTime(partial, written)) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    if (SUCCEEDED(hr) && !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        hr = HRESULT_FROM_WIN32(GetLastError());
    if (SUCCEEDED(hr)) lastWriteTime_ = written;
    if (FAILED(hr)) {
        DeleteFileW(partial.c_str());
        DeleteFileW(path.c_str());
    }
    return hr;
}

HRESULT CSnmpTrap::signalTrapEvent() {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, trapEventName);
    if (!event) {
        LOG4CXX_ERROR(logger_, "Failed to OpenEvent _QuentaSNMPTrapEvent.  No Traps will be sent."
                                   << hrText(static_cast<HRESULT>(GetLastError())));
        return S_FALSE;
    }
    SetEvent(event);
    CloseHandle(event);
    return S_OK;
}

HRESULT CSnmpTrap::GetTrap(BSTR* pbstrFileName) {
    MethodTrace trace(logger_, "CSnmpTrap::GetTrap");
    if (!pbstrFileName) return E_POINTER;
    *pbstrFileName = nullptr;
    if (pending_.empty()) return S_OK;
    const std::u16string& path = pending_.front();
    BSTR copy = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    if (!copy) return E_OUTOFMEMORY;
    handedOut_.insert(path);
    pending_.pop_front();
    *pbstrFileName = copy;
    return S_OK;
}

HRESULT CSnmpTrap::DeleteTrapFile(BSTR strFileName) {
    MethodTrace trace(logger_, "CSnmpTrap::DeleteTrapFile");
    auto handedOut = handedOut_.find(std::u16string(win::view(strFileName)));
    if (handedOut == handedOut_.end()) {
        LOG4CXX_ERROR(logger_, "Refused to delete " << narrow(std::u16string(win::view(strFileName)))
                                                    << ": not a trap file handed out by GetTrap"
                                                    << hrText(E_ACCESSDENIED));
        return E_ACCESSDENIED;
    }
    DeleteFileW(handedOut->c_str());
    handedOut_.erase(handedOut);
    return S_OK;
}

std::u16string CSnmpTrap::generateNewFileName() {
    MethodTrace trace(logger_, "CSnmpTrap::generateNewFileName");
    WCHAR name[MAX_PATH] = {};
    if (!GetTempFileNameW(datasvc::dataFolderPath().c_str(), u"TRP", 0, name)) return {};
    return name;
}

void CSnmpTrap::queueEarlierTrapFiles() {
    MethodTrace trace(logger_, "CSnmpTrap::queueEarlierTrapFiles");
    const std::u16string folder = datasvc::dataFolderPath() + u"\\";
    for (const auto& partial : filesMatching(folder, partialFilePattern)) DeleteFileW(partial.path.c_str());
    // A trap-file name holds a complete document once it is filled; an empty one was reserved and never filled.
    std::vector<DatedFile> complete;
    for (auto& file : filesMatching(folder, trapFilePattern)) {
        auto written = file.empty ? std::nullopt : datasvc::lastWriteTime(file.path);
        if (written) {
            complete.push_back({*written, std::move(file.path)});
        } else {
            LOG4CXX_DEBUG(logger_, "Deleting the unfilled trap file " << narrow(file.path));
            DeleteFileW(file.path.c_str());
        }
    }
    std::sort(complete.begin(), complete.end());
    for (auto& file : complete) {
        lastWriteTime_ = std::max(lastWriteTime_, file.written);
        pending_.push_back(std::move(file.path));
    }
    if (!complete.empty()) {
        LOG4CXX_DEBUG(logger_, "Queued " << complete.size() << " trap files of an earlier run");
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, trapEventName);
        if (event) {
            SetEvent(event);
            CloseHandle(event);
        }
    }
}
