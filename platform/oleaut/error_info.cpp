// Error info: the error object of each thread, and the object CreateErrorInfo hands out.
#include <atomic>
#include <string>

#include "win/oleaut.h"

namespace {

class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
            *object = static_cast<IErrorInfo*>(this);
        } else if (riid == IID_ICreateErrorInfo) {
            *object = static_cast<ICreateErrorInfo*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetGUID(GUID* guid) override {
        if (!guid) return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return copyOut(source_, source); }
    HRESULT GetDescription(BSTR* description) override { return copyOut(description_, description); }
    HRESULT GetHelpFile(BSTR* helpFile) override { return copyOut(helpFile_, helpFile); }
    HRESULT GetHelpContext(DWORD* helpContext) override {
        if (!helpContext) return E_INVALIDARG;
        *helpContext = helpContext_;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR source) override { return store(source_, source); }
    HRESULT SetDescription(LPOLESTR description) override { return store(description_, description); }
    HRESULT SetHelpFile(LPOLESTR helpFile) override { return store(helpFile_, helpFile); }
    HRESULT SetHelpContext(DWORD helpContext) override {
        helpContext_ = helpContext;
        return S_OK;
    }

private:
    // A text never set reads as a null BSTR.
    struct Text {
        bool set = false;
        std::u16string value;
    };

    static HRESULT copyOut(const Text& text, BSTR* out) {
        if (!out) return E_INVALIDARG;
        *out = text.set ? SysAllocStringLen(text.value.data(), static_cast<UINT>(text.value.size())) : nullptr;
        return text.set && !*out ? E_OUTOFMEMORY : S_OK;
    }
    static HRESULT store(Text& text, LPCOLESTR value) {
        text.set = value != nullptr;
        text.value = value ? value : u"";
        return S_OK;
    }

    std::atomic<ULONG> references_{1};
    GUID guid_{};
    Text source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

// The thread's error object; released when the thread ends.
struct ThreadErrorInfo {
    IErrorInfo* info = nullptr;
    ~ThreadErrorInfo() {
        if (info) info->Release();
    }
};
thread_local ThreadErrorInfo current;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = new ErrorInfo;
    return S_OK;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    if (info) info->AddRef();
    IErrorInfo* previous = current.info;
    current.info = info;
    if (previous) previous->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = current.info;
    current.info = nullptr;
    return *info ? S_OK : S_FALSE;
}
