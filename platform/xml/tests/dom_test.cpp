// The DOM document: activation through the registry, writing as the trap store does, reading back
// with XPath, the one declaration, text XML cannot carry, and parsing with entities and DTDs off.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/scoped_machine_root.h"
#include "win/comobj.h"
#include "win/files.h"
#include "win/text.h"
#include "win/xml.h"

namespace {

// Owns its BSTR and frees it on destruction; a null text gives a null BSTR, and the u16string form
// keeps any embedded NULs by passing the length.
struct Bstr {
    BSTR value;
    explicit Bstr(const char16_t* text) : value(text ? SysAllocString(text) : nullptr) {}
    explicit Bstr(const std::u16string& text) : value(SysAllocStringLen(text.data(), UINT(text.size()))) {}
    ~Bstr() { SysFreeString(value); }
    operator BSTR() const { return value; }
};

template <class I>
struct Ptr {
    I* p = nullptr;
    ~Ptr() {
        if (p) p->Release();
    }
    // Hands out the address of p for COM out-parameters; nothing held is released first, so it is
    // used on an empty Ptr.
    I** operator&() { return &p; }
    I* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

VARIANT pathVariant(const Bstr& path) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The VARIANT borrows the Bstr's string: it must not be cleared and must not outlive path.
    v.bstrVal = path;
    return v;
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode, so the bytes are compared exactly as saved, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DomTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(XmlDomRegisterServer(), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                                   reinterpret_cast<void**>(&doc)),
                  S_OK);
    }
    void TearDown() override {
        // The document is released before CoUninitialize, and p is cleared so Ptr's destructor
        // does not release it again.
        if (doc.p) doc.p->Release();
        doc.p = nullptr;
        CoUninitialize();
    }

    // file gives the path the DOM is handed, and host gives the same file under the scoped root's
    // drive C.
    std::u16string file(const char* name) { return u"C:\\TEMP\\" + win::toUtf16(name); }
    std::filesystem::path host(const char* name) { return root.driveC() / "TEMP" / name; }

    // Appends <name>text</name> after a "\n\t" text node, as the trap store writes its fields.
    void addField(IXMLDOMElement* root, const char16_t* name, const char16_t* text) {
        Ptr<IXMLDOMElement> element;
        ASSERT_EQ(doc->createElement(Bstr(name), &element), S_OK);
        Ptr<IXMLDOMText> separator;
        // The separator goes in before the element, so each field is preceded by a newline and
        // tab, as the expected text of the save test shows.
        ASSERT_EQ(doc->createTextNode(Bstr(u"\n\t"), &separator), S_OK);
        ASSERT_EQ(root->appendChild(separator.p, nullptr), S_OK);
        ASSERT_EQ(element->put_text(Bstr(text)), S_OK);
        ASSERT_EQ(root->appendChild(element.p, nullptr), S_OK);
    }

    void writeTrap(const char16_t* type, const char16_t* description) {
        ASSERT_EQ(doc->put_preserveWhiteSpace(VARIANT_TRUE), S_OK);
        Ptr<IXMLDOMProcessingInstruction> pi;
        ASSERT_EQ(doc->createProcessingInstruction(Bstr(u"xml"), Bstr(u"version='1.0'"), &pi), S_OK);
        ASSERT_EQ(doc->appendChild(pi.p, nullptr), S_OK);
        Ptr<IXMLDOMElement> trap;
        ASSERT_EQ(doc->createElement(Bstr(u"Trap"), &trap), S_OK);
        Ptr<IXMLDOMAttribute> attribute;
        ASSERT_EQ(doc->createAttribute(Bstr(u"Type"), &attribute), S_OK);
        VARIANT one;
        VariantInit(&one);
        one.vt = VT_BSTR;
        one.bstrVal = SysAllocString(u"1");
        ASSERT_EQ(attribute->put_value(one), S_OK);
        // The value's string is freed right after put_value, so the attribute must keep its own
        // copy.
        VariantClear(&one);
        ASSERT_EQ(trap->setAttributeNode(attribute.p, nullptr), S_OK);
        ASSERT_EQ(doc->appendChild(trap.p, nullptr), S_OK);
        Ptr<IXMLDOMElement> root;
        ASSERT_EQ(doc->get_documentElement(&root), S_OK);
        addField(root.p, u"EventType", type);
        addField(root.p, u"EventDescription", description);
        Ptr<IXMLDOMText> last;
        ASSERT_EQ(doc->createTextNode(Bstr(u"\n"), &last), S_OK);
        ASSERT_EQ(root->appendChild(last.p, nullptr), S_OK);
    }

    std::u16string selectText(IXMLDOMDocument* reader, const char16_t* query) {
        Ptr<IXMLDOMNode> node;
        // EXPECT rather than ASSERT, since ASSERT can only return from a function returning void.
        EXPECT_EQ(reader->selectSingleNode(Bstr(query), &node), S_OK) << win::toUtf8(query);
        if (!node) return u"<none>";
        BSTR text = nullptr;
        EXPECT_EQ(node->get_text(&text), S_OK);
        std::u16string result(win::view(text));
        SysFreeString(text);
        return result;
    }

    testsupport::ScopedMachineRoot root;
    Ptr<IXMLDOMDocument> doc;
};

// A local server with no client ends when its module lock drops to 0: the DOM's objects, another
// library's, must not take it there.
TEST_F(DomTest, ItsObjectsDoNotCountInTheProgramsModuleLock) {
    int unlocked = 0;
    win::com::setModuleUnlockHandler([&] { ++unlocked; });
    // Taken after SetUp created doc, so creating another document and an element must leave the
    // count where it was.
    const LONG before = win::com::moduleLockCount();
    Ptr<IXMLDOMDocument> another;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&another)),
              S_OK);
    Ptr<IXMLDOMElement> element;
    ASSERT_EQ(another->createElement(Bstr(u"Trap"), &element), S_OK);
    EXPECT_EQ(win::com::moduleLockCount(), before);
    element.p->Release();
    element.p = nullptr;
    another.p->Release();
    another.p = nullptr;
    // The fixture's document is released too, so that with every DOM object gone any lock they
    // held would have dropped and called the handler; p is cleared so TearDown skips it.
    doc.p->Release();
    doc.p = nullptr;
    // Cleared before TearDown, so the handler and its captured counter are not used after the test
    // body.
    win::com::setModuleUnlockHandler(nullptr);
    EXPECT_EQ(unlocked, 0);
}

TEST_F(DomTest, SavesOneDeclarationAndTheNodesInOrder) {
    // The text holds the five characters XML treats specially; the expected file escapes <, > and
    // & and leaves both quotes as they are.
    writeTrap(u"-5", u"a <b> & \"c\" 'd'");
    Bstr path(file("trap.xml"));
    ASSERT_EQ(doc->save(pathVariant(path)), S_OK);
    EXPECT_EQ(readFile(host("trap.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Trap Type=\"1\">\n\t<EventType>-5</EventType>\n\t"
              "<EventDescription>a &lt;b&gt; &amp; \"c\" 'd'</EventDescription>\n</Trap>\n");
}

TEST_F(DomTest, ReadsBackWhatItWroteThroughXPath) {
    // The largest 32-bit integer, and text with Latin letters, a symbol inside the BMP and one
    // outside it, carried in UTF-16 as a surrogate pair, to check the UTF-8 round trip.
    writeTrap(u"2147483647", u"Grüße \u2603 \U0001F600");
    Bstr path(file("trap.xml"));
    ASSERT_EQ(doc->save(pathVariant(path)), S_OK);

    Ptr<IXMLDOMDocument> reader;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&reader)),
              S_OK);
    ASSERT_EQ(reader->put_async(VARIANT_FALSE), S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(reader->load(pathVariant(path), &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE);
    Ptr<IXMLDOMParseError> error;
    ASSERT_EQ(reader->get_parseError(&error), S_OK);
    LONG code = -1;
    ASSERT_EQ(error->get_errorCode(&code), S_OK);
    EXPECT_EQ(code, 0);

    Ptr<IXMLDOMNode> type;
    ASSERT_EQ(reader->selectSingleNode(Bstr(u"Trap/@Type"), &type), S_OK);
    VARIANT value;
    ASSERT_EQ(type->get_nodeValue(&value), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(win::view(value.bstrVal), u"1");
    VariantClear(&value);
    EXPECT_EQ(selectText(reader.p, u"Trap/EventType"), u"2147483647");
    EXPECT_EQ(selectText(reader.p, u"Trap/EventDescription"), u"Grüße \u2603 \U0001F600");

    Ptr<IXMLDOMNode> missing;
    // No match is S_FALSE with a null node, not an error.
    EXPECT_EQ(reader->selectSingleNode(Bstr(u"Trap/EventUser"), &missing), S_FALSE);
    EXPECT_FALSE(missing);
}

TEST_F(DomTest, TextXmlCannotCarryBecomesReplacementCharacters) {
    // Through toXmlText: 0x01 and 0x1F are below 0x20 and are not tab, line feed or return, so
    // each becomes U+FFFD; the tab is kept; the lone surrogate is replaced by the UTF-8
    // conversion; 0xFFFF is forbidden and replaced.
    std::u16string text = u"a\u0001b\u001Fc\td";
    text += char16_t(0xD800);  // a lone surrogate
    text += u"e\uFFFF";
    writeTrap(u"0", text.c_str());
    Bstr path(file("controls.xml"));
    ASSERT_EQ(doc->save(pathVariant(path)), S_OK);

    Ptr<IXMLDOMDocument> reader;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&reader)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(reader->load(pathVariant(path), &loaded), S_OK);
    EXPECT_EQ(selectText(reader.p, u"Trap/EventDescription"), u"a\uFFFDb\uFFFDc\td\uFFFDe\uFFFD");
}

TEST_F(DomTest, LoadFailuresReportAParseError) {
    // A closing tag is missing, so this file does not parse; missing.xml is never written, so one
    // case fails parsing and the other fails reading.
    std::ofstream(host("broken.xml")) << "<Trap><EventType>1</Trap>";
    struct Case {
        const char* name;
    } cases[] = {{"broken.xml"}, {"missing.xml"}};
    for (const auto& c : cases) {
        // Starts true, so the expectation below sees load reset it.
        VARIANT_BOOL loaded = VARIANT_TRUE;
        Bstr path(file(c.name));
        EXPECT_EQ(doc->load(pathVariant(path), &loaded), S_FALSE) << c.name;
        EXPECT_EQ(loaded, VARIANT_FALSE);
        Ptr<IXMLDOMParseError> error;
        ASSERT_EQ(doc->get_parseError(&error), S_OK);
        LONG code = 0;
        error->get_errorCode(&code);
        EXPECT_EQ(code, XML_E_LOAD_FAILED) << c.name;
    }
}

TEST_F(DomTest, NeitherExternalEntitiesNorDtdsAreLoaded) {
    std::ofstream(host("secret.txt")) << "SECRET";
    std::string secret = (root.driveC() / "TEMP" / "secret.txt").string();
    // An internal DTD declaring an external entity whose file URL points at the secret file, then
    // used as the field's text.
    std::ofstream(host("entities.xml")) << "<?xml version=\"1.0\"?>\n<!DOCTYPE Trap [<!ENTITY x SYSTEM \"file://"
                                        << secret << "\">]>\n<Trap><EventType>&x;</EventType></Trap>";
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Bstr path(file("entities.xml"));
    doc->load(pathVariant(path), &loaded);
    // The load result is not checked: refusing the document and loading it without expanding the
    // entity both pass; only the secret text reaching the field fails.
    if (loaded == VARIANT_TRUE) {
        EXPECT_EQ(selectText(doc.p, u"Trap/EventType").find(u"SECRET"), std::u16string::npos);
    }
}

TEST_F(DomTest, SaveIntoAMissingFolderFails) {
    writeTrap(u"1", u"x");
    // No such folder exists under the scoped root, so the file cannot be created.
    Bstr path(u"C:\\NoSuchFolder\\trap.xml");
    EXPECT_TRUE(FAILED(doc->save(pathVariant(path))));
}

TEST_F(DomTest, UnregistrationRemovesTheClass) {
    ASSERT_EQ(XmlDomUnregisterServer(), S_OK);
    IXMLDOMDocument* other = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&other)),
              REGDB_E_CLASSNOTREG);
}

}  // namespace
