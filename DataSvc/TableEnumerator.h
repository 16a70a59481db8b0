// The enumerator of both tables: the COM runtime's copying enumerator over a snapshot of entry references.
#pragma once

#include <vector>

#include "win/comobj.h"

namespace datasvc {

template <class EnumInterface, class Entry>
using TableEnumerator = win::com::Enumerator<EnumInterface, Entry*>;

// An enumerator holding its own reference to each entry (the caller keeps its own).
template <class EnumInterface, class Entry>
HRESULT createTableEnumerator(std::vector<Entry*>& entries, EnumInterface** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* enumerator = win::com::Object<TableEnumerator<EnumInterface, Entry>>::create();
    if (!enumerator) return E_OUTOFMEMORY;
    enumerator->AddRef();
    HRESULT hr = enumerator->Init(entries.data(), entries.data() + entries.size(), nullptr, win::com::EnumCopy::copy);
    if (SUCCEEDED(hr)) hr = enumerator->QueryInterface(win::com::iidOf<EnumInterface>(), reinterpret_cast<void**>(out));
    enumerator->Release();
    return hr;
}

// A list of entry references released when it goes.
template <class Entry>
struct EntryList {
    std::vector<Entry*> entries;
    EntryList() = default;
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;
    ~EntryList() {
        for (Entry* entry : entries)
            if (entry) entry->Release();
    }
};

}  // namespace datasvc
