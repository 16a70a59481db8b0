#include "TrapDocument.h"

#include <memory>

namespace datasvc {
namespace {

struct Releaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class I>
using ComPtr = std::unique_ptr<I, Releaser>;

struct BstrFree {
    void operator()(OLECHAR* text) const { SysFreeString(text); }
};
using OwnedBstr = std::unique_ptr<OLECHAR, BstrFree>;

OwnedBstr text(const OLECHAR* value) { return OwnedBstr(SysAllocString(value)); }

HRESULT appendText(IXMLDOMDocument* document, const OLECHAR* value) {
    IXMLDOMElement* rootRaw = nullptr;
    HRESULT hr = document->get_documentElement(&rootRaw);
    ComPtr<IXMLDOMElement> root(rootRaw);
    if (hr != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
    IXMLDOMText* nodeRaw = nullptr;
    hr = document->createTextNode(text(value).get(), &nodeRaw);
    ComPtr<IXMLDOMText> node(nodeRaw);
    if (FAILED(hr)) return hr;
    return root->appendChild(node.get(), nullptr);
}

HRESULT appendField(IXMLDOMDocument* document, const OLECHAR* name, BSTR value) {
    IXMLDOMElement* elementRaw = nullptr;
    HRESULT hr = document->createElement(text(name).get(), &elementRaw);
    ComPtr<IXMLDOMElement> element(elementRaw);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = appendText(document, u"\n\t"))) return hr;
    OwnedBstr empty;
    if (!value) empty = text(u"");
    if (FAILED(hr = element->put_text(value ? value : empty.get()))) return hr;
    IXMLDOMElement* rootRaw = nullptr;
    hr = document->get_documentElement(&rootRaw);
    ComPtr<IXMLDOMElement> root(rootRaw);
    if (hr != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
    return root->appendChild(element.get(), nullptr);
}

HRESULT appendNumber(IXMLDOMDocument* document, const OLECHAR* name, HRESULT converted, BSTR number) {
    OwnedBstr owned(number);
    if (FAILED(converted)) return converted;
    return appendField(document, name, owned.get());
}

HRESULT appendRoot(IXMLDOMDocument* document) {
    IXMLDOMProcessingInstruction* piRaw = nullptr;
    HRESULT hr = document->createProcessingInstruction(text(u"xml").get(), text(u"version='1.0'").get(), &piRaw);
    ComPtr<IXMLDOMProcessingInstruction> pi(piRaw);
    if (FAILED(hr) || FAILED(hr = document->appendChild(pi.get(), nullptr))) return hr;

    IXMLDOMElement* trapRaw = nullptr;
    hr = document->createElement(text(u"Trap").get(), &trapRaw);
    ComPtr<IXMLDOMElement> trap(trapRaw);
    if (FAILED(hr)) return hr;
    IXMLDOMAttribute* typeRaw = nullptr;
    hr = document->createAttribute(text(u"Type").get(), &typeRaw);
    ComPtr<IXMLDOMAttribute> type(typeRaw);
    if (FAILED(hr)) return hr;
    VARIANT one;
    VariantInit(&one);
    one.vt = VT_BSTR;
    one.bstrVal = SysAllocString(u"1");
    hr = type->put_value(one);
    VariantClear(&one);
    if (FAILED(hr) || FAILED(hr = trap->setAttributeNode(type.get(), nullptr))) return hr;
    return document->appendChild(trap.get(), nullptr);
}

}  // namespace

HRESULT buildTrapDocument(IXMLDOMDocument* document, const TrapFields& fields) {
    HRESULT hr = document->put_preserveWhiteSpace(VARIANT_TRUE);
    if (FAILED(hr) || FAILED(hr = appendRoot(document))) return hr;
    BSTR number = nullptr;
    HRESULT converted = VarBstrFromI2(fields.eventType, 0, 0, &number);
    if (FAILED(hr = appendNumber(document, u"EventType", converted, number))) return hr;
    if (FAILED(hr = appendField(document, u"EventSource", fields.source))) return hr;
    if (FAILED(hr = appendField(document, u"EventCategory", fields.category))) return hr;
    number = nullptr;
    converted = VarBstrFromI4(fields.eventId, 0, 0, &number);
    if (FAILED(hr = appendNumber(document, u"EventId", converted, number))) return hr;
    if (FAILED(hr = appendField(document, u"EventDate", fields.date))) return hr;
    if (FAILED(hr = appendField(document, u"EventUser", fields.user))) return hr;
    if (FAILED(hr = appendField(document, u"EventComputer", fields.computer))) return hr;
    if (FAILED(hr = appendField(document, u"EventDescription", fields.description))) return hr;
    if (FAILED(hr = appendField(document, u"EventEMSNotes", fields.emsNotes))) return hr;
    return appendText(document, u"\n");
}

}  // namespace datasvc
