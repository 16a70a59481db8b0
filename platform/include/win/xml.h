// The XML DOM: the in-process document class CLSID_DOMDocument and the node interfaces the kit uses to
// write and read small XML files, over libxml2.
//
// Documents are read with DTD loading, entity expansion and network access off. A document is saved
// as UTF-8 with exactly one XML declaration: a processing instruction named "xml" stands for that
// declaration and is never written as a node of its own. Text that XML 1.0 cannot carry (control
// characters other than tab, newline and carriage return, lone surrogates, U+FFFE and U+FFFF) is
// stored as U+FFFD.
//
// The class is an in-process server of the library that holds this family: XmlDomRegisterServer
// writes its HKCR\CLSID entry (InprocServer32 = the library's Windows path) into the machine's
// registry, as a system installation does.
#pragma once

#include "win/com.h"

// The node types of get_nodeType.
enum DOMNodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_DOCUMENT = 9,
};

struct IXMLDOMParseError : IUnknown {
    virtual HRESULT get_errorCode(LONG* errorCode) = 0;  // 0 when the last load succeeded
    virtual HRESULT get_reason(BSTR* reason) = 0;
    virtual HRESULT get_line(LONG* line) = 0;
};

struct IXMLDOMNode : IUnknown {
    virtual HRESULT get_nodeName(BSTR* name) = 0;
    virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
    // Attributes, text and processing instructions: their text as VT_BSTR; other nodes: VT_NULL.
    virtual HRESULT get_nodeValue(VARIANT* value) = 0;
    virtual HRESULT put_nodeValue(VARIANT value) = 0;
    // The text of the node and everything below it.
    virtual HRESULT get_text(BSTR* text) = 0;
    // Replaces the node's content with one text node.
    virtual HRESULT put_text(BSTR text) = 0;
    virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
    // The first node an XPath expression selects from this node: S_OK with it, or S_FALSE and null.
    virtual HRESULT selectSingleNode(BSTR queryString, IXMLDOMNode** resultNode) = 0;
};

struct IXMLDOMAttribute : IXMLDOMNode {
    virtual HRESULT get_value(VARIANT* value) = 0;
    virtual HRESULT put_value(VARIANT value) = 0;
};

struct IXMLDOMElement : IXMLDOMNode {
    virtual HRESULT get_tagName(BSTR* tagName) = 0;
    // S_OK and the attribute's text as VT_BSTR, or S_FALSE and VT_NULL when it has none.
    virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;
    // Attaches the attribute; *replaced gets one it displaced, or null.
    virtual HRESULT setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) = 0;
};

struct IXMLDOMText : IXMLDOMNode {};
struct IXMLDOMProcessingInstruction : IXMLDOMNode {};

struct IXMLDOMDocument : IXMLDOMNode {
    virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
    virtual HRESULT createElement(BSTR tagName, IXMLDOMElement** element) = 0;
    virtual HRESULT createTextNode(BSTR data, IXMLDOMText** text) = 0;
    virtual HRESULT createAttribute(BSTR name, IXMLDOMAttribute** attribute) = 0;
    virtual HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) = 0;
    virtual HRESULT get_async(VARIANT_BOOL* async) = 0;
    virtual HRESULT put_async(VARIANT_BOOL async) = 0;  // loads always complete before load returns
    virtual HRESULT get_preserveWhiteSpace(VARIANT_BOOL* preserve) = 0;
    virtual HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) = 0;
    // xmlSource: a VT_BSTR Windows path. S_OK and VARIANT_TRUE, or S_FALSE and VARIANT_FALSE with the
    // reason in get_parseError.
    virtual HRESULT load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) = 0;
    virtual HRESULT get_parseError(IXMLDOMParseError** errorObject) = 0;
    // destination: a VT_BSTR Windows path; the file is replaced.
    virtual HRESULT save(VARIANT destination) = 0;
};

inline constexpr CLSID CLSID_DOMDocument = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
inline constexpr IID IID_IXMLDOMNode = {0xF5078F40, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
inline constexpr IID IID_IXMLDOMDocument = {0xF5078F41, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
inline constexpr IID IID_IXMLDOMElement = {0xF5078F42, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
inline constexpr IID IID_IXMLDOMAttribute = {0xF5078F43, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
inline constexpr IID IID_IXMLDOMText = {0xF5078F44, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
inline constexpr IID IID_IXMLDOMProcessingInstruction = {0xF5078F45, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
inline constexpr IID IID_IXMLDOMParseError = {0xF5078F46, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};

ORVIK_COM_INTERFACE_ID(IXMLDOMNode, IID_IXMLDOMNode)
ORVIK_COM_INTERFACE_ID(IXMLDOMDocument, IID_IXMLDOMDocument)
ORVIK_COM_INTERFACE_ID(IXMLDOMElement, IID_IXMLDOMElement)
ORVIK_COM_INTERFACE_ID(IXMLDOMAttribute, IID_IXMLDOMAttribute)
ORVIK_COM_INTERFACE_ID(IXMLDOMText, IID_IXMLDOMText)
ORVIK_COM_INTERFACE_ID(IXMLDOMProcessingInstruction, IID_IXMLDOMProcessingInstruction)
ORVIK_COM_INTERFACE_ID(IXMLDOMParseError, IID_IXMLDOMParseError)

// The failure a parse error reports when the file cannot be read or is not well-formed XML.
constexpr HRESULT XML_E_LOAD_FAILED = static_cast<HRESULT>(0xC00CE558u);

// Writes and removes the document class's registration in HKCR.
HRESULT XmlDomRegisterServer();
HRESULT XmlDomUnregisterServer();
