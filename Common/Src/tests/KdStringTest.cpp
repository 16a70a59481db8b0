#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "KdString.h"
#include "win/text.h"

namespace {
std::u16string text(const CKdString& s) { return std::u16string(s.c_str()); }
bool isNull(const CKdString& s) { return s.GetBSTR() == nullptr; }
}  // namespace

TEST(KdString, EmptyFormsAreNull) {
    VARIANT empty, null, unconvertible;
    VariantInit(&empty);
    VariantInit(&null);
    null.vt = VT_NULL;
    VariantInit(&unconvertible);
    unconvertible.vt = VT_UNKNOWN;
    unconvertible.punkVal = nullptr;

    for (const CKdString& s : {CKdString(static_cast<const WCHAR*>(nullptr)), CKdString(""),
                               CKdString(static_cast<const char*>(nullptr)), CKdString(empty), CKdString(null),
                               CKdString(unconvertible)}) {
        EXPECT_TRUE(isNull(s));
        EXPECT_EQ(s.GetLength(), 0);
    }

    CKdString s;
    EXPECT_STREQ(s.GetAnsi(), "");
    EXPECT_FALSE(isNull(s)) << "GetAnsi leaves an allocated empty string";

    CKdString assigned(u"abc");
    assigned = CKdString("");
    EXPECT_TRUE(isNull(assigned));
    assigned = "";
    EXPECT_TRUE(isNull(assigned));

    CKdString attached;
    attached.Attach(SysAllocString(u""));
    EXPECT_TRUE(isNull(attached));
    BSTR owned = SysAllocString(u"own");
    attached.Attach(owned);
    EXPECT_EQ(attached.GetBSTR(), owned) << "taken over, not copied";

    CKdString blanks(u"   ");
    blanks.TrimRight();
    EXPECT_FALSE(isNull(blanks));
    EXPECT_EQ(blanks.GetLength(), 0);
}

TEST(KdString, ConversionsFromVariantAndNumbers) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = -42;
    EXPECT_EQ(text(CKdString(v)), u"-42");

    CKdString n;
    n = static_cast<LONG>(INT32_MIN);
    EXPECT_EQ(text(n), u"-2147483648");
}

TEST(KdString, Extraction) {
    const CKdString s(u"abcdef");
    struct Case {
        CKdString result;
        const char16_t* expected;  // null: a null result
    } cases[] = {
        {s.Mid(-3, 2), u"ab"},     {s.Mid(4, 10), u"ef"},     {s.Mid(7, 1), nullptr},
        {s.Mid(2, INT_MAX), u"cdef"}, {s.Mid(6, 1), nullptr}, {s.Left(-1), nullptr},
        {s.Left(99), u"abcdef"},   {s.Right(2), u"ef"},       {s.Right(99), u"abcdef"},
        {s.SpanIncluding(u"cba"), u"abc"}, {s.SpanExcluding(u"d"), u"abc"}, {s.SpanIncluding(u"x"), nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].expected)
            EXPECT_EQ(text(cases[i].result), cases[i].expected) << i;
        else
            EXPECT_TRUE(isNull(cases[i].result)) << i;
    }

    EXPECT_EQ(s.Find(u'c'), 2);
    EXPECT_EQ(s.Find(u"de"), 3);
    EXPECT_EQ(s.Find(static_cast<const WCHAR*>(nullptr)), -1);
    EXPECT_EQ(s.ReverseFind(u'a'), 0);
    EXPECT_EQ(s.FindOneOf(u"fe"), 4);
    const CKdString none;
    EXPECT_EQ(none.Find(u'a'), -1);
    EXPECT_EQ(none.Find(u"a"), -1);
    EXPECT_EQ(none.ReverseFind(u'a'), -1);
    EXPECT_EQ(none.FindOneOf(u"a"), -1);
    EXPECT_TRUE(isNull(none.Mid(0, 3)));
}

TEST(KdString, SelfAliasing) {
    CKdString s(u"ab");
    s += s;
    EXPECT_EQ(text(s), u"abab");
    s = s;
    EXPECT_EQ(text(s), u"abab");
    s = s + s;
    EXPECT_EQ(text(s), u"abababab");
    EXPECT_EQ(text(u"<" + CKdString(u"x") + u">"), u"<x>");
    EXPECT_TRUE(isNull(CKdString() + CKdString()));
}

TEST(KdString, ExpandEnvironmentVariables) {
    setenv("KDT", "value", 1);
    unsetenv("KDT_UNDEFINED");
    struct Case {
        const char16_t* input;
        const char16_t* expected;  // null: the string ends null
    } cases[] = {
        {u"%KDT%tail", u"valuetail"}, {u"%kdt%", u"value"}, {u"a%b", u"a%b"},
        {u"%KDT_UNDEFINED%x", u"x"},  {u"%%", nullptr},     {u"50%", u"50%"},
        {u"x%KDT%y%KDT%", u"xvalueyvalue"},
    };
    for (const auto& c : cases) {
        CKdString s(c.input);
        s.ExpandEnvironmentVariables();
        if (c.expected)
            EXPECT_EQ(text(s), c.expected) << win::toUtf8(c.input);
        else
            EXPECT_TRUE(isNull(s)) << win::toUtf8(c.input);
    }
}

TEST(KdString, FormatWithWindowsConventions) {
    CKdString s;
    s.Format(u"%s|%S|%c|%ld|%08x", u"wide", "narrow", u'c', static_cast<LONG>(INT32_MIN), 0xBEEFu);
    EXPECT_EQ(text(s), u"wide|narrow|c|-2147483648|0000beef");
    s.Format(u"[%s]", static_cast<const WCHAR*>(nullptr));
    EXPECT_EQ(text(s), u"[(null)]");

    std::u16string longText(100000, u'x');
    s.Format(u"%s!", longText.c_str());
    EXPECT_EQ(s.GetLength(), 100001);
}

TEST(KdString, NarrowCopies) {
    CKdString s(u"\u4E2D\u6587\u00C4\u00DF");
    EXPECT_STREQ(s.GetAnsi(), "\xE4\xB8\xAD\xE6\x96\x87\xC3\x84\xC3\x9F");
    char* copy = nullptr;
    s.CopyToAnsi(copy);
    EXPECT_STREQ(copy, s.GetAnsi());
    CKdString back(copy);
    EXPECT_EQ(text(back), text(s));
    delete[] copy;

    CKdString western(u"\u00C4\u00D6\u00FC\u00A9\u20ACx");
    EXPECT_STREQ(western.GetPlainAscii(), "AOux");
    char* folded = nullptr;
    CKdString(u"\u00C6on").CopyToPlainAscii(folded);
    EXPECT_STREQ(folded, "Aon");
    delete[] folded;
}

TEST(KdString, HelpersNeverWriteBeforeTheBuffer) {
    char small[2] = {'x', 'x'};
    EXPECT_EQ(WideToAnsiHelper(small, u"long text", 2), 0);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(WideToAnsiHelper(small, u"a", 0), 0);
    EXPECT_EQ(SafeLstrlenW(nullptr), 0);
    EXPECT_EQ(SafeByteLenW(u"abc"), 6);
}
