/*
 * Implements the DOM document on libxml2. The document holds a shared DocumentData with the xmlDoc
 * and the nodes created through it, and each node wrapper is made from that same data. load
 * replaces the data with a freshly parsed file, or records why it failed for get_parseError. save
 * writes the current tree as UTF-8. Both turn the Windows path in a VT_BSTR VARIANT into a host
 * path before touching the file system.
 */
#include "document.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cerrno>

#include "win/files.h"
#include "win/text.h"
#include "xml_text.h"

namespace win::xml {
namespace {

const xmlChar* utf8(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

bool isDeclaration(xmlNodePtr node) {
    // Matched case-insensitively, so <?XML ...?> also counts as the declaration.
    return node->type == XML_PI_NODE && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>("xml")) == 0;
}

// A Windows path from a VT_BSTR VARIANT, as a host path.
std::optional<std::filesystem::path> pathOf(const VARIANT& source) {
    // Any other VARIANT type or a null BSTR gives no path, as does a path that cannot be mapped.
    if (source.vt != VT_BSTR || !source.bstrVal) return std::nullopt;
    return win::hostPath(win::view(source.bstrVal));
}

HRESULT errnoResult(int error) {
    // Maps the errno left by a failed write; anything not listed, including 0, becomes E_FAIL.
    switch (error) {
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENOSPC: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default: return E_FAIL;
    }
}

void ignoreMessage(void*, const char*, ...) {}

// libxml2 reports through per-thread handlers; the DOM reports through its results instead.
void quietErrors() {
    // Generic messages go to a no-op function, and no structured handler is left set.
    xmlSetGenericErrorFunc(nullptr, ignoreMessage);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

}  // namespace

HRESULT ParseError::get_errorCode(LONG* code) {
    if (!code) return E_INVALIDARG;
    *code = code_;
    return S_OK;
}

HRESULT ParseError::get_reason(BSTR* reason) {
    if (!reason) return E_INVALIDARG;
    *reason = SysAllocStringLen(reason_.data(), static_cast<UINT>(reason_.size()));
    return *reason ? S_OK : E_OUTOFMEMORY;
}

HRESULT ParseError::get_line(LONG* line) {
    if (!line) return E_INVALIDARG;
    *line = line_;
    return S_OK;
}

HRESULT Document::appendChild(IXMLDOMNode* child, IXMLDOMNode** outChild) {
    NodeBase* node = nodeOf(child);
    // Only a declaration node from this document is swallowed; one from another document falls
    // through to append, which rejects it.
    if (node && node->data() == data_ && isDeclaration(node->xml())) {
        // The declaration is written by save itself; the node stays outside the tree.
        if (outChild) {
            *outChild = child;
            // The caller gets its own reference to the same object it passed in.
            child->AddRef();
        }
        return S_OK;
    }
    // A second element at document level is refused; the first goes through append like any other
    // child.
    if (node && node->xml()->type == XML_ELEMENT_NODE && xmlDocGetRootElement(data_->doc)) {
        if (outChild) *outChild = nullptr;
        return E_FAIL;  // one document element only
    }
    return append(child, outChild);
}

HRESULT Document::get_documentElement(IXMLDOMElement** element) {
    if (!element) return E_INVALIDARG;
    *element = nullptr;
    xmlNodePtr root = xmlDocGetRootElement(data_->doc);
    // A document with no root element gives S_FALSE and a null element, not an error.
    return root ? wrapNodeAs(data_, root, element) : S_FALSE;
}

HRESULT Document::createElement(BSTR tagName, IXMLDOMElement** element) {
    if (!element) return E_INVALIDARG;
    *element = nullptr;
    std::string name = toXmlText(tagName);
    // Names that are not valid XML names, such as an empty one or "1a", fail before any node is
    // made.
    if (xmlValidateName(utf8(name), 0) != 0) return E_FAIL;
    // keep records the still-unattached node so that DocumentData frees it if it is never linked.
    xmlNodePtr node = data_->keep(xmlNewDocNode(data_->doc, nullptr, utf8(name), nullptr));
    return node ? wrapNodeAs(data_, node, element) : E_OUTOFMEMORY;
}

HRESULT Document::createTextNode(BSTR text, IXMLDOMText** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    xmlNodePtr node = data_->keep(xmlNewDocText(data_->doc, utf8(toXmlText(text))));
    return node ? wrapNodeAs(data_, node, out) : E_OUTOFMEMORY;
}

HRESULT Document::createAttribute(BSTR name, IXMLDOMAttribute** attribute) {
    if (!attribute) return E_INVALIDARG;
    *attribute = nullptr;
    std::string text = toXmlText(name);
    if (xmlValidateName(utf8(text), 0) != 0) return E_FAIL;
    // The attribute has no owner element and stays detached until setAttributeNode links it.
    xmlAttrPtr node = xmlNewDocProp(data_->doc, utf8(text), nullptr);
    if (!node) return E_OUTOFMEMORY;
    data_->keep(reinterpret_cast<xmlNodePtr>(node));
    return wrapNodeAs(data_, reinterpret_cast<xmlNodePtr>(node), attribute);
}

HRESULT Document::createProcessingInstruction(BSTR target, BSTR text, IXMLDOMProcessingInstruction** pi) {
    if (!pi) return E_INVALIDARG;
    *pi = nullptr;
    std::string name = toXmlText(target);
    if (xmlValidateName(utf8(name), 0) != 0) return E_FAIL;
    xmlNodePtr node = data_->keep(xmlNewDocPI(data_->doc, utf8(name), utf8(toXmlText(text))));
    return node ? wrapNodeAs(data_, node, pi) : E_OUTOFMEMORY;
}

HRESULT Document::get_async(VARIANT_BOOL* async) {
    if (!async) return E_INVALIDARG;
    *async = async_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Document::put_async(VARIANT_BOOL async) {
    // Any nonzero value counts as true, not only VARIANT_TRUE.
    async_ = async != VARIANT_FALSE;
    return S_OK;
}

HRESULT Document::get_preserveWhiteSpace(VARIANT_BOOL* preserve) {
    if (!preserve) return E_INVALIDARG;
    *preserve = preserveWhiteSpace_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Document::put_preserveWhiteSpace(VARIANT_BOOL preserve) {
    preserveWhiteSpace_ = preserve != VARIANT_FALSE;
    return S_OK;
}

HRESULT Document::load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) {
    // Cleared first, so every early return leaves it false.
    if (isSuccessful) *isSuccessful = VARIANT_FALSE;
    // Only a path string is accepted; other VARIANT types are an argument error, and no parse
    // error is recorded.
    if (xmlSource.vt != VT_BSTR) return E_INVALIDARG;
    // A load failure returns S_FALSE rather than an error code and leaves the current document in
    // place; the details are read back through get_parseError.
    auto fail = [&](std::u16string reason, LONG line) {
        errorCode_ = XML_E_LOAD_FAILED;
        errorReason_ = std::move(reason);
        errorLine_ = line;
        return S_FALSE;
    };
    quietErrors();
    auto path = pathOf(xmlSource);
    if (!path) return fail(u"The system cannot find the path specified.", 0);
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) return E_OUTOFMEMORY;
    // No DTD loading, no entity expansion, no network.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Whitespace-only text nodes are dropped unless preserveWhiteSpace was set before load.
    if (!preserveWhiteSpace_) options |= XML_PARSE_NOBLANKS;
    xmlDocPtr doc = xmlCtxtReadFile(context, path->c_str(), nullptr, options);
    if (!doc) {
        // The error belongs to the context, so its message and line are copied out before the
        // context is freed.
        const xmlError* error = xmlCtxtGetLastError(context);
        std::u16string reason = error && error->message ? win::toUtf16(error->message) : u"The file cannot be read.";
        LONG line = error ? error->line : 0;
        xmlFreeParserCtxt(context);
        return fail(std::move(reason), line);
    }
    xmlFreeParserCtxt(context);
    // The previous data is released only here, on success; a failed load keeps it.
    data_ = std::make_shared<DocumentData>(doc);
    errorCode_ = 0;
    errorReason_.clear();
    errorLine_ = 0;
    if (isSuccessful) *isSuccessful = VARIANT_TRUE;
    return S_OK;
}

HRESULT Document::get_parseError(IXMLDOMParseError** errorObject) {
    if (!errorObject) return E_INVALIDARG;
    *errorObject = nullptr;
    // Each call builds a new object from a copy of the fields, so a later load does not change an
    // error object already handed out.
    auto* error = win::com::Object<ParseError>::create(errorCode_, errorReason_, errorLine_);
    if (!error) return E_OUTOFMEMORY;
    // The extra reference keeps the object alive through QueryInterface; after Release, only the
    // reference given to the caller remains, if any.
    error->AddRef();
    HRESULT hr = error->QueryInterface(IID_IXMLDOMParseError, reinterpret_cast<void**>(errorObject));
    error->Release();
    return hr;
}

HRESULT Document::save(VARIANT destination) {
    if (destination.vt != VT_BSTR) return E_INVALIDARG;
    auto path = pathOf(destination);
    // Unlike load, a path that cannot be mapped is an error result here, and no parse error is
    // recorded.
    if (!path) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    quietErrors();
    // Reset so that a failure which sets no errno maps to E_FAIL.
    errno = 0;
    // Any negative result from libxml2 is a failure.
    if (xmlSaveFileEnc(path->c_str(), data_->doc, "UTF-8") < 0) return errnoResult(errno);
    return S_OK;
}

}  // namespace win::xml
