// CKdCurrency: a currency amount (ten-thousandths, CY layout) with a validity status.
#pragma once

#include "KdString.h"
#include "win/oleaut.h"

class CKdCurrency {
public:
    enum Status { valid = 0, invalid = 1, null = 2 };

    // units x 10000 + fraction on the magnitudes; negative when either part is negative.
    CKdCurrency(LONG units = 0, LONG fraction = 0);
    CKdCurrency(ULONG low, LONG high);
    // VT_CY as it is, other types converted; a failed conversion gives 0 and status invalid.
    explicit CKdCurrency(const VARIANT& value);

    bool operator<(const CKdCurrency& other) const { return m_cy.int64 < other.m_cy.int64; }
    bool operator>(const CKdCurrency& other) const { return m_cy.int64 > other.m_cy.int64; }
    bool operator<=(const CKdCurrency& other) const { return m_cy.int64 <= other.m_cy.int64; }
    bool operator>=(const CKdCurrency& other) const { return m_cy.int64 >= other.m_cy.int64; }
    CKdCurrency operator-() const;

    // VarCyFromStr: false with 0 (not a number) or the smallest amount (overflow) and status invalid.
    bool Parse(const WCHAR* text, LCID locale = LOCALE_USER_DEFAULT, ULONG flags = 0);
    // "" for a null amount, "Invalid Currency" for an invalid one.
    CKdString Format(LCID locale = LOCALE_USER_DEFAULT, ULONG flags = 0) const;

    const CY& GetCY() const { return m_cy; }
    Status GetStatus() const { return m_status; }
    void SetStatus(Status status) { m_status = status; }

private:
    CY m_cy{};
    Status m_status = valid;
};
