#include "KdVariantArray.h"

namespace {

void check(HRESULT hr) {
    if (FAILED(hr)) throw hr;
}

}  // namespace

template <class T>
CKdVariantArray<T>::CKdVariantArray(ULONG count, VARIANT* source, bool attach, bool create) {
    VariantInit(&m_embedded);
    try {
        if (!attach || !source) {
            if (source && source->vt != arrayType) throw E_INVALIDARG;
            m_variant = new VARIANT;
            VariantInit(m_variant);
            ReplaceArray(*m_variant, count);
            if (source) check(VariantCopyInd(m_variant, source));
        } else {
            m_attached = true;
            m_variant = source;
            if (create) ReplaceArray(*source, count);
        }
        Lock();
    } catch (...) {
        Clear();
        throw;
    }
}

template <class T>
CKdVariantArray<T>::~CKdVariantArray() {
    Clear();
    VariantClear(&m_embedded);
}

template <class T>
void CKdVariantArray<T>::ReplaceArray(VARIANT& target, ULONG count) {
    if (target.vt == (VT_ARRAY | VT_VARIANT) && target.parray) {
        // Another holder may still be using a locked array: never force it free.
        if (target.parray->cLocks > 0) throw DISP_E_ARRAYISLOCKED;
    }
    check(VariantClear(&target));
    VariantInit(&target);
    SAFEARRAYBOUND bound{count, 0};
    SAFEARRAY* array = SafeArrayCreate(KdArrayElementType<T>::vt, 1, &bound);
    if (!array) throw E_OUTOFMEMORY;
    target.vt = arrayType;
    target.parray = array;
}

template <class T>
void CKdVariantArray<T>::Lock() {
    if (m_data) return;
    void* data = nullptr;
    check(SafeArrayAccessData(m_variant->parray, &data));
    m_data = static_cast<T*>(data);
}

template <class T>
VARIANT* CKdVariantArray<T>::GetAddress() {
    Clear();
    VariantClear(&m_embedded);
    VariantInit(&m_embedded);
    m_attached = false;
    m_variant = &m_embedded;
    return &m_embedded;
}

template <class T>
T* CKdVariantArray<T>::ElementAt(LONG index) {
    if (IsEmpty() || m_variant->parray->cDims != 1) throw E_INVALIDARG;
    if (index < 0 || static_cast<ULONG>(index) >= m_variant->parray->rgsabound[0].cElements) throw E_INVALIDARG;
    Lock();
    return &m_data[index];
}

template <class T>
bool CKdVariantArray<T>::IsEmpty() const {
    if (!m_variant || m_variant->vt != arrayType || !m_variant->parray) return true;
    const SAFEARRAY* array = m_variant->parray;
    return array->rgsabound[array->cDims - 1].cElements == 0;
}

template <class T>
void CKdVariantArray<T>::Clear() {
    if (m_data) {
        SafeArrayUnaccessData(m_variant->parray);
        m_data = nullptr;
    }
    if (m_variant && !m_attached) {
        VariantClear(m_variant);
        if (m_variant != &m_embedded) delete m_variant;
        m_variant = nullptr;
    }
}

template class CKdVariantArray<BSTR>;
template class CKdVariantArray<IUnknown*>;
