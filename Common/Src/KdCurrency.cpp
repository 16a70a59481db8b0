/*
 * Builds, negates, parses and formats currency amounts. Each amount is a signed 64-bit count of
 * ten-thousandths, kept with a status of valid, invalid or null. Conversions go through the OLE
 * Automation variant and string routines. Their expected failures set the status to invalid, and
 * any other failure is thrown as the HRESULT. Negation and formatting check the status before they
 * use the amount.
 */
#include "KdCurrency.h"

#include <climits>
#include <cstdlib>

CKdCurrency::CKdCurrency(LONG units, LONG fraction) {
    // Signs are dropped from both parts and applied once to the total. For example, units -3 and
    // fraction 2500 give 30000 + 2500 = 32500, stored as -32500.
    int64_t magnitude = std::llabs(static_cast<int64_t>(units)) * 10000 + std::llabs(static_cast<int64_t>(fraction));
    m_cy.int64 = (units < 0 || fraction < 0) ? -magnitude : magnitude;
}

CKdCurrency::CKdCurrency(ULONG low, LONG high) {
    m_cy.Lo = low;
    m_cy.Hi = high;
}

CKdCurrency::CKdCurrency(const VARIANT& value) {
    if (value.vt == VT_CY) {
        m_cy = value.cyVal;
        return;
    }
    VARIANT converted;
    VariantInit(&converted);
    if (SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_CY)) && converted.vt == VT_CY) {
        m_cy = converted.cyVal;
    } else {
        // m_cy keeps its zero default here.
        m_status = invalid;
    }
    VariantClear(&converted);
}

CKdCurrency CKdCurrency::operator-() const {
    CKdCurrency result = *this;
    // An invalid or null amount is returned unchanged, with its status.
    if (m_status != valid) return result;
    // Negating the smallest 64-bit value has no representable result, so the copy is marked
    // invalid instead.
    if (m_cy.int64 == LLONG_MIN)
        result.m_status = invalid;
    else
        result.m_cy.int64 = -m_cy.int64;
    return result;
}

bool CKdCurrency::Parse(const WCHAR* text, LCID locale, ULONG flags) {
    CY parsed{};
    HRESULT hr = VarCyFromStr(text ? text : u"", locale, flags, &parsed);
    if (SUCCEEDED(hr)) {
        m_cy = parsed;
        m_status = valid;
        return true;
    }
    if (hr == DISP_E_TYPEMISMATCH) {
        m_cy.int64 = 0;
    } else if (hr == DISP_E_OVERFLOW) {
        m_cy.int64 = LLONG_MIN;
    } else {
        // Any other failure leaves both the amount and the status untouched.
        throw hr;
    }
    m_status = invalid;
    return false;
}

CKdString CKdCurrency::Format(LCID locale, ULONG flags) const {
    if (m_status == null) return CKdString();
    if (m_status == invalid) return CKdString(u"Invalid Currency");
    BSTR text = nullptr;
    HRESULT hr = VarBstrFromCy(m_cy, locale, flags, &text);
    if (FAILED(hr)) throw hr;
    CKdString result;
    result.Attach(text);
    return result;
}
