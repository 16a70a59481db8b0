// The node operations: names, values, text, children and XPath selection.
#include <libxml/xpath.h>

#include "nodes.h"
#include "xml_text.h"

namespace win::xml {
namespace {

const xmlChar* utf8(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// Node kinds whose DOM value is their content; elements and documents have none and report
// VT_NULL.
bool carriesValue(xmlNodePtr node) {
    return node->type == XML_ATTRIBUTE_NODE || node->type == XML_TEXT_NODE || node->type == XML_PI_NODE ||
           node->type == XML_CDATA_SECTION_NODE || node->type == XML_COMMENT_NODE;
}

HRESULT contentOf(xmlNodePtr node, BSTR* out) {
    // For an element this is all its descendant text joined together; the libxml2 copy is freed
    // after conversion.
    xmlChar* content = xmlNodeGetContent(node);
    *out = toBstr(content);
    xmlFree(content);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Replaces the children of an element or attribute with one text node holding the text as it is.
HRESULT replaceWithText(const std::shared_ptr<DocumentData>& data, xmlNodePtr node, const std::string& text) {
    if (node->type == XML_TEXT_NODE || node->type == XML_PI_NODE || node->type == XML_COMMENT_NODE ||
        node->type == XML_CDATA_SECTION_NODE) {
        // Setting null empties the content, and adding then copies the new text in.
        xmlNodeSetContent(node, nullptr);
        xmlNodeAddContent(node, utf8(text));
        return S_OK;
    }
    if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE) return E_FAIL;
    // The single text child is built by hand instead of using xmlNodeSetContent, which would parse
    // entity references in an element's text.
    xmlFreeNodeList(node->children);
    node->children = node->last = nullptr;
    xmlNodePtr child = xmlNewDocText(data->doc, utf8(text));
    if (!child) return E_OUTOFMEMORY;
    // Sets the parent link that xmlAddChild would set; with a single child, children and last
    // point to the same node.
    child->parent = node;
    node->children = node->last = child;
    return S_OK;
}

// Links a node as the last child, never merging text nodes (xmlAddChild would free a merged one).
void linkLast(xmlNodePtr parent, xmlNodePtr child) {
    // Unlinking first detaches the node from its current place, so appending a node that is
    // already in the tree moves it.
    xmlUnlinkNode(child);
    child->parent = parent;
    child->prev = parent->last;
    child->next = nullptr;
    if (parent->last)
        parent->last->next = child;
    else
        parent->children = child;
    parent->last = child;
}

}  // namespace

HRESULT NodeBase::nodeName(BSTR* name) const {
    if (!name) return E_INVALIDARG;
    xmlNodePtr node = xml();
    switch (node->type) {
    // Only document and text nodes get DOM "#" names; other kinds use the name libxml2 stores.
    case XML_DOCUMENT_NODE: *name = SysAllocString(u"#document"); break;
    case XML_TEXT_NODE: *name = SysAllocString(u"#text"); break;
    default: *name = toBstr(node->name);
    }
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT NodeBase::nodeType(DOMNodeType* type) const {
    if (!type) return E_INVALIDARG;
    switch (xml()->type) {
    case XML_ELEMENT_NODE: *type = NODE_ELEMENT; break;
    case XML_ATTRIBUTE_NODE: *type = NODE_ATTRIBUTE; break;
    case XML_TEXT_NODE: *type = NODE_TEXT; break;
    case XML_PI_NODE: *type = NODE_PROCESSING_INSTRUCTION; break;
    case XML_DOCUMENT_NODE: *type = NODE_DOCUMENT; break;
    // Comments, CDATA and other kinds report NODE_INVALID, yet the call still succeeds.
    default: *type = NODE_INVALID;
    }
    return S_OK;
}

HRESULT NodeBase::nodeValue(VARIANT* value) const {
    if (!value) return E_INVALIDARG;
    VariantInit(value);
    if (!carriesValue(xml())) {
        value->vt = VT_NULL;
        // No value is VT_NULL with S_FALSE, not an error.
        return S_FALSE;
    }
    value->vt = VT_BSTR;
    return contentOf(xml(), &value->bstrVal);
}

HRESULT NodeBase::setNodeValue(const VARIANT& value) {
    // Elements and documents refuse a node value; setText is the way to replace an element's
    // content.
    if (!carriesValue(xml())) return E_FAIL;
    VARIANT text;
    VariantInit(&text);
    // Any VARIANT that converts to a string is accepted: the integer 5 is stored as the text "5".
    HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    hr = replaceWithText(data(), xml(), toXmlText(text.bstrVal));
    VariantClear(&text);
    return hr;
}

HRESULT NodeBase::text(BSTR* out) const {
    if (!out) return E_INVALIDARG;
    return contentOf(xml(), out);
}

// Unlike setNodeValue, this also works on elements, replacing all their children with one text
// node; documents fail.
HRESULT NodeBase::setText(BSTR text) { return replaceWithText(data(), xml(), toXmlText(text)); }

HRESULT NodeBase::append(IXMLDOMNode* child, IXMLDOMNode** outChild) {
    if (outChild) *outChild = nullptr;
    NodeBase* node = nodeOf(child);
    if (!node) return E_INVALIDARG;
    if (node->data() != data()) return E_INVALIDARG;  // nodes stay in the document that made them
    xmlNodePtr added = node->xml();
    // Attributes are linked only through setAttributeNode, and a document cannot become a child.
    if (added->type == XML_ATTRIBUTE_NODE || added->type == XML_DOCUMENT_NODE) return E_INVALIDARG;
    // Walks from this node up to the root: appending one of its own ancestors, or the node to
    // itself, would make a cycle.
    for (xmlNodePtr above = xml(); above; above = above->parent)
        if (above == added) return E_INVALIDARG;  // a node cannot hold itself
    linkLast(xml(), added);
    if (outChild) {
        *outChild = child;
        child->AddRef();
    }
    return S_OK;
}

HRESULT NodeBase::select(BSTR query, IXMLDOMNode** result) const {
    if (!result) return E_INVALIDARG;
    *result = nullptr;
    xmlXPathContextPtr context = xmlXPathNewContext(data()->doc);
    if (!context) return E_OUTOFMEMORY;
    // Relative expressions are evaluated from this node, so "b" finds b children of this node.
    context->node = xml();
    xmlXPathObjectPtr found = xmlXPathEvalExpression(utf8(toXmlText(query)), context);
    HRESULT hr = S_FALSE;
    if (!found) {
        hr = E_INVALIDARG;  // not an XPath expression
    } else if (found->type == XPATH_NODESET && found->nodesetval && found->nodesetval->nodeNr > 0) {
        hr = wrapNodeAs(data(), found->nodesetval->nodeTab[0], result);
    }
    // xmlXPathFreeObject accepts null, so the failed case needs no branch of its own.
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(context);
    return hr;
}

HRESULT Element::getAttribute(BSTR name, VARIANT* value) {
    if (!value) return E_INVALIDARG;
    VariantInit(value);
    xmlChar* text = xmlGetProp(xml(), utf8(toXmlText(name)));
    // A missing attribute is VT_NULL with S_FALSE, not an error.
    if (!text) {
        value->vt = VT_NULL;
        return S_FALSE;
    }
    value->vt = VT_BSTR;
    value->bstrVal = toBstr(text);
    xmlFree(text);
    return value->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT Element::setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) {
    if (replaced) *replaced = nullptr;
    NodeBase* node = nodeOf(attribute);
    if (!node || node->data() != data() || node->xml()->type != XML_ATTRIBUTE_NODE) return E_INVALIDARG;
    xmlNodePtr added = node->xml();
    // An attribute that is already on any element, this one included, is refused.
    if (added->parent) return E_FAIL;  // already attached to an element
    // An attribute of the same name goes (kept alive as the replaced object when asked for).
    if (xmlAttrPtr old = xmlHasProp(xml(), added->name)) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(old));
        data()->keep(reinterpret_cast<xmlNodePtr>(old));
        if (replaced) wrapNodeAs(data(), reinterpret_cast<xmlNodePtr>(old), replaced);
    }
    // xmlAddChild puts an attribute into the element's property list, not its children; once it
    // has a parent, DocumentData's destructor leaves it to xmlFreeDoc.
    return xmlAddChild(xml(), added) ? S_OK : E_FAIL;
}

HRESULT wrapNode(const std::shared_ptr<DocumentData>& data, xmlNodePtr node, REFIID iid, void** out) {
    // The extra reference keeps the object alive through QueryInterface; afterwards, only the
    // reference the query gave the caller remains, if any.
    auto query = [&](auto* object) -> HRESULT {
        if (!object) return E_OUTOFMEMORY;
        object->AddRef();
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    };
    using win::com::Object;
    // Each call makes a new wrapper, so wrapping the same libxml2 node twice yields two COM
    // objects; comments, CDATA and documents get GenericNode.
    switch (node->type) {
    case XML_ELEMENT_NODE: return query(Object<Element>::create(data, node));
    case XML_ATTRIBUTE_NODE: return query(Object<Attribute>::create(data, node));
    case XML_TEXT_NODE: return query(Object<Text>::create(data, node));
    case XML_PI_NODE: return query(Object<ProcessingInstruction>::create(data, node));
    default: return query(Object<GenericNode>::create(data, node));
    }
}

// Objects not derived from NodeBase come back null, which append and setAttributeNode reject with
// E_INVALIDARG.
NodeBase* nodeOf(IUnknown* object) { return object ? dynamic_cast<NodeBase*>(object) : nullptr; }

}  // namespace win::xml
