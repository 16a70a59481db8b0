// Error info records: taken from one thread, written, read and set on another.
#include "error_record.h"

namespace win::com {
namespace {

std::u16string taken(BSTR text) {
    std::u16string out = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return out;
}

}  // namespace

void ErrorRecord::write(Writer& out) const {
    out.u8(present ? 1 : 0);
    if (!present) return;
    out.guid(guid);
    out.text(source);
    out.text(description);
    out.text(helpFile);
    out.u32(helpContext);
    out.u32(static_cast<uint32_t>(scode));
    out.u16(code);
}

ErrorRecord ErrorRecord::read(Reader& in) {
    ErrorRecord record;
    record.present = in.u8() == 1;
    if (!record.present) return record;
    record.guid = in.guid();
    record.source = in.text();
    record.description = in.text();
    record.helpFile = in.text();
    record.helpContext = in.u32();
    record.scode = static_cast<SCODE>(in.u32());
    record.code = in.u16();
    record.present = in.ok();
    return record;
}

ErrorRecord ErrorRecord::takeFromThread() {
    ErrorRecord record;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return record;
    record.present = true;
    info->GetGUID(&record.guid);
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetSource(&text))) record.source = taken(text);
    text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text))) record.description = taken(text);
    text = nullptr;
    if (SUCCEEDED(info->GetHelpFile(&text))) record.helpFile = taken(text);
    info->GetHelpContext(&record.helpContext);
    info->Release();
    return record;
}

void ErrorRecord::setOnThread() const {
    if (!present) return;
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return;
    create->SetGUID(guid);
    create->SetSource(const_cast<LPOLESTR>(source.c_str()));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    create->SetHelpFile(const_cast<LPOLESTR>(helpFile.c_str()));
    create->SetHelpContext(helpContext);
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}

ErrorRecord ErrorRecord::fromExcepInfo(const EXCEPINFO& info) {
    ErrorRecord record;
    record.present = true;
    auto text = [](BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); };
    record.source = text(info.bstrSource);
    record.description = text(info.bstrDescription);
    record.helpFile = text(info.bstrHelpFile);
    record.helpContext = info.dwHelpContext;
    record.scode = info.scode;
    record.code = info.wCode;
    return record;
}

void ErrorRecord::fillExcepInfo(EXCEPINFO& info) const {
    info = EXCEPINFO{};
    if (!present) return;
    info.wCode = code;
    info.bstrSource = SysAllocStringLen(source.data(), static_cast<UINT>(source.size()));
    info.bstrDescription = SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
    info.bstrHelpFile = helpFile.empty() ? nullptr : SysAllocStringLen(helpFile.data(), static_cast<UINT>(helpFile.size()));
    info.dwHelpContext = helpContext;
    info.scode = scode;
}

}  // namespace win::com
