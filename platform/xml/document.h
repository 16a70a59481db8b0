// The DOM document object (CLSID_DOMDocument) and its parse-error object.
#pragma once

#include <string>

#include "nodes.h"

namespace win::xml {

class ParseError : public win::com::ObjectRoot, public IXMLDOMParseError {
public:
    using Interfaces = win::com::InterfaceList<IXMLDOMParseError>;
    using ModuleLock = win::com::NoModuleLock;
    ParseError(LONG code, std::u16string reason, LONG line) : code_(code), reason_(std::move(reason)), line_(line) {}
    HRESULT get_errorCode(LONG* code) override;
    HRESULT get_reason(BSTR* reason) override;
    HRESULT get_line(LONG* line) override;

private:
    LONG code_;
    std::u16string reason_;
    LONG line_;
};

// The document is itself a node: xml() hands the node operations its xmlDoc cast to a node.
class Document : public NodeImpl<IXMLDOMDocument> {
public:
    using Interfaces = win::com::InterfaceList<IXMLDOMDocument, IXMLDOMNode>;
    // Starts on a new, empty version-1.0 document, so the create methods work before any load.
    Document() : NodeImpl(DocumentData::empty(), nullptr) {}

    // Reads data_ on each call, so after load replaces data_ it names the new document.
    xmlNodePtr xml() const override { return reinterpret_cast<xmlNodePtr>(data_->doc); }

    HRESULT appendChild(IXMLDOMNode* child, IXMLDOMNode** outChild) override;
    HRESULT get_documentElement(IXMLDOMElement** element) override;
    HRESULT createElement(BSTR tagName, IXMLDOMElement** element) override;
    HRESULT createTextNode(BSTR data, IXMLDOMText** text) override;
    HRESULT createAttribute(BSTR name, IXMLDOMAttribute** attribute) override;
    HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) override;
    HRESULT get_async(VARIANT_BOOL* async) override;
    HRESULT put_async(VARIANT_BOOL async) override;
    HRESULT get_preserveWhiteSpace(VARIANT_BOOL* preserve) override;
    HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) override;
    HRESULT load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) override;
    HRESULT get_parseError(IXMLDOMParseError** errorObject) override;
    HRESULT save(VARIANT destination) override;

private:
    bool async_ = true;
    // Read only by load: when false, whitespace-only text nodes are dropped while parsing.
    bool preserveWhiteSpace_ = false;
    // Set by a failed load and cleared by a successful one; get_parseError copies these three
    // fields.
    LONG errorCode_ = 0;
    std::u16string errorReason_;
    LONG errorLine_ = 0;
};

}  // namespace win::xml
