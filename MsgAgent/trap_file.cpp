#include "trap_file.h"

#include <log4cxx/logger.h>

#include <charconv>
#include <string>

#include "agent_text.h"
#include "com_ref.h"
#include "date_and_time.h"
#include "method_trace.h"
#include "trap_file_check.h"
#include "win/files.h"
#include "win/text.h"
#include "win/xml.h"

namespace msgagent {
namespace {

enum class BindingKind { Integer, Text, Date };

// A text binding is cut to a DisplayString's 255 octets, so that a trap with nine of them stays sendable.
constexpr size_t kMaxTextOctets = 255;

struct EventElement {
    const char16_t* path;
    BindingKind kind;
};

// Binding n is kEventElements[n - 1].
constexpr EventElement kEventElements[] = {
    {u"Trap/EventType", BindingKind::Integer},     {u"Trap/EventSource", BindingKind::Text},
    {u"Trap/EventCategory", BindingKind::Text},    {u"Trap/EventId", BindingKind::Integer},
    {u"Trap/EventDate", BindingKind::Date},        {u"Trap/EventUser", BindingKind::Text},
    {u"Trap/EventComputer", BindingKind::Text},    {u"Trap/EventDescription", BindingKind::Text},
    {u"Trap/EventEMSNotes", BindingKind::Text},
};

log4cxx::LoggerPtr Logger() {
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("SnmpAppTrap");
    return logger;
}

// The node a path selects; S_FALSE and no node when there is none.
HRESULT Select(IXMLDOMDocument* document, const char16_t* path, ComRef<IXMLDOMNode>& node) {
    Bstr query{std::u16string_view(path)};
    HRESULT hr = document->selectSingleNode(query.Get(), node.Put());
    if (SUCCEEDED(hr) && !node) {
        LOG4CXX_ERROR(Logger(), WithHr("Invalid node fetched.", 0));
        return S_FALSE;
    }
    return hr;
}

HRESULT ReadAttribute(IXMLDOMDocument* document, const char16_t* path, std::u16string& text) {
    ComRef<IXMLDOMNode> node;
    HRESULT hr = Select(document, path, node);
    if (hr != S_OK) return hr;
    VARIANT value{};
    hr = node->get_nodeValue(&value);
    if (SUCCEEDED(hr) && value.vt == VT_BSTR && value.bstrVal)
        text.assign(value.bstrVal, SysStringLen(value.bstrVal));
    VariantClear(&value);
    return hr;
}

HRESULT ReadElement(IXMLDOMDocument* document, const char16_t* path, std::u16string& text) {
    ComRef<IXMLDOMNode> node;
    HRESULT hr = Select(document, path, node);
    if (hr != S_OK) return hr;
    Bstr value;
    hr = node->get_text(value.Put());
    text = value.Text();
    return hr;
}

// Loads the document; false (logged) when it could not be read.
bool Load(IXMLDOMDocument* document, std::u16string_view windowsPath) {
    HRESULT hr = document->put_async(VARIANT_FALSE);
    Bstr path{windowsPath};
    VARIANT source{};
    source.vt = VT_BSTR;
    source.bstrVal = path.Get();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (SUCCEEDED(hr)) hr = document->load(source, &loaded);
    if (FAILED(hr)) {
        LOG4CXX_ERROR(Logger(), WithHr("Failed to read the trap file.", hr));
        return false;
    }
    if (loaded != VARIANT_TRUE) {
        ComRef<IXMLDOMParseError> error;
        LONG code = 0;
        if (SUCCEEDED(document->get_parseError(error.Put())) && error) error->get_errorCode(&code);
        LOG4CXX_ERROR(Logger(), WithHr("Failed to load xml.", code));
        return false;
    }
    return true;
}

void AddBinding(TrapData& data, UINT n, BindingKind kind, std::u16string_view text) {
    switch (kind) {
    case BindingKind::Integer:
        data.AddInteger(n, ParseEventNumber(text));
        break;
    case BindingKind::Text:
        data.AddOctets(n, NarrowField(text, kMaxTextOctets));
        break;
    case BindingKind::Date: {
        DateAndTime date = EncodeEventDate(win::toUtf8(text));
        data.AddOctets(n, std::string_view(reinterpret_cast<const char*>(date.data()), date.size()));
        break;
    }
    }
}

}  // namespace

AsnInteger32 ParseEventNumber(std::u16string_view text) {
    std::string narrow = win::toUtf8(text);
    size_t begin = narrow.find_first_not_of(" \t");
    size_t end = narrow.find_last_not_of(" \t");
    if (begin == std::string::npos) return 0;
    const char* first = narrow.data() + begin;
    const char* last = narrow.data() + end + 1;
    if (*first == '+') ++first;
    int64_t value = 0;
    auto [at, error] = std::from_chars(first, last, value);
    if (error != std::errc() || at != last || value < INT32_MIN || value > UINT32_MAX) return 0;
    return static_cast<AsnInteger32>(static_cast<uint32_t>(value));
}

void ProcessTrapFile(std::u16string_view windowsPath, const std::filesystem::path& dataFolder, TrapData& data) {
    MethodTrace trace(Logger(), "processTrapFile");
    data.time = std::time(nullptr);
    std::optional<std::filesystem::path> file = win::hostPath(windowsPath);
    if (!file || !IsReadableTrapFile(*file, dataFolder)) {
        LOG4CXX_ERROR(Logger(), "Refused trap file " + win::toUtf8(windowsPath) + ": not a trap file of " +
                                    dataFolder.string());
        return;
    }
    ComRef<IXMLDOMDocument> document;
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument, document.PutVoid());
    if (FAILED(hr)) {
        LOG4CXX_ERROR(Logger(), WithHr("Failed to instantiate an XML DOM.", hr));
        return;
    }
    if (!Load(document.Get(), windowsPath)) return;

    std::u16string type;
    hr = ReadAttribute(document.Get(), u"Trap/@Type", type);
    if (FAILED(hr)) {
        LOG4CXX_ERROR(Logger(), WithHr("Failed to read the trap type.", hr));
        return;
    }
    if (type != u"1") return;
    data.specific = 1;
    LOG4CXX_DEBUG(Logger(), "  Generating SNMP Trap for quentaMonitoredEvent");
    for (UINT n = 1; n <= std::size(kEventElements); ++n) {
        const EventElement& element = kEventElements[n - 1];
        std::u16string text;
        hr = ReadElement(document.Get(), element.path, text);
        if (FAILED(hr)) {  // the trap goes out with the complete bindings before this one
            LOG4CXX_ERROR(Logger(), WithHr("Failed to read a trap element.", hr));
            return;
        }
        AddBinding(data, n, element.kind, text);
    }
}

}  // namespace msgagent
