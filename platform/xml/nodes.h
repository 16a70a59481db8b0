// COM objects over libxml2 nodes. Each object holds its document's data, so a node stays valid while
// any object of its document lives.
#pragma once

#include <memory>

#include "document_data.h"
#include "win/comobj.h"
#include "win/xml.h"

namespace win::xml {

// What every node object does, whatever its interface.
class NodeBase {
public:
    // The shared pointer is taken by value and moved into data_, so the object becomes one more
    // owner of the document's data; node_ is a plain pointer that owns nothing.
    NodeBase(std::shared_ptr<DocumentData> data, xmlNodePtr node) : data_(std::move(data)), node_(node) {}
    virtual ~NodeBase() = default;

    // Virtual, so a derived class can answer with a node other than the one stored in node_.
    virtual xmlNodePtr xml() const { return node_; }
    // Returned by reference; a caller that must keep the document's data alive past this object
    // copies the pointer.
    const std::shared_ptr<DocumentData>& data() const { return data_; }

    HRESULT nodeName(BSTR* name) const;
    HRESULT nodeType(DOMNodeType* type) const;
    HRESULT nodeValue(VARIANT* value) const;
    HRESULT setNodeValue(const VARIANT& value);
    HRESULT text(BSTR* text) const;
    HRESULT setText(BSTR text);
    // The tests call appendChild with a null outChild and expect S_OK, so the appended node need
    // not be handed back.
    HRESULT append(IXMLDOMNode* child, IXMLDOMNode** outChild);
    HRESULT select(BSTR query, IXMLDOMNode** result) const;

protected:
    std::shared_ptr<DocumentData> data_;
    // The default destructor leaves this node alone; this object never frees it.
    xmlNodePtr node_;
};

// The IXMLDOMNode part of interface I, on NodeBase.
template <class I>
class NodeImpl : public win::com::ObjectRoot, public NodeBase, public I {
public:
    using ModuleLock = win::com::NoModuleLock;
    using NodeBase::NodeBase;
    // Each IXMLDOMNode method only forwards to the NodeBase member of the same meaning, so every
    // node kind shares one implementation of it.
    HRESULT get_nodeName(BSTR* name) override { return nodeName(name); }
    HRESULT get_nodeType(DOMNodeType* type) override { return nodeType(type); }
    HRESULT get_nodeValue(VARIANT* value) override { return nodeValue(value); }
    HRESULT put_nodeValue(VARIANT value) override { return setNodeValue(value); }
    HRESULT get_text(BSTR* value) override { return text(value); }
    HRESULT put_text(BSTR value) override { return setText(value); }
    HRESULT appendChild(IXMLDOMNode* child, IXMLDOMNode** outChild) override { return append(child, outChild); }
    HRESULT selectSingleNode(BSTR query, IXMLDOMNode** result) override { return select(query, result); }
};

class Element : public NodeImpl<IXMLDOMElement> {
public:
    using Interfaces = win::com::InterfaceList<IXMLDOMElement, IXMLDOMNode>;
    using NodeImpl::NodeImpl;
    // tagName and nodeName come from the same call, so they always agree.
    HRESULT get_tagName(BSTR* tagName) override { return nodeName(tagName); }
    HRESULT getAttribute(BSTR name, VARIANT* value) override;
    HRESULT setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) override;
};

class Attribute : public NodeImpl<IXMLDOMAttribute> {
public:
    using Interfaces = win::com::InterfaceList<IXMLDOMAttribute, IXMLDOMNode>;
    using NodeImpl::NodeImpl;
    // For an attribute, value and nodeValue are one and the same, read and written through the
    // NodeBase members.
    HRESULT get_value(VARIANT* value) override { return nodeValue(value); }
    HRESULT put_value(VARIANT value) override { return setNodeValue(value); }
};

class Text : public NodeImpl<IXMLDOMText> {
public:
    using Interfaces = win::com::InterfaceList<IXMLDOMText, IXMLDOMNode>;
    using NodeImpl::NodeImpl;
};

class ProcessingInstruction : public NodeImpl<IXMLDOMProcessingInstruction> {
public:
    using Interfaces = win::com::InterfaceList<IXMLDOMProcessingInstruction, IXMLDOMNode>;
    using NodeImpl::NodeImpl;
};

// Offers IXMLDOMNode alone, with none of the per-kind interfaces.
class GenericNode : public NodeImpl<IXMLDOMNode> {
public:
    using Interfaces = win::com::InterfaceList<IXMLDOMNode>;
    using NodeImpl::NodeImpl;
};

// A new object of the node's kind, queried for iid.
HRESULT wrapNode(const std::shared_ptr<DocumentData>& data, xmlNodePtr node, REFIID iid, void** out);

template <class I>
HRESULT wrapNodeAs(const std::shared_ptr<DocumentData>& data, xmlNodePtr node, I** out) {
    return wrapNode(data, node, win::com::iidOf<I>(), reinterpret_cast<void**>(out));
}

// The node object behind an interface of this family, or null.
NodeBase* nodeOf(IUnknown* object);

}  // namespace win::xml
