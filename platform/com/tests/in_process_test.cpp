// Apartments, late binding through the type tables, the enumerator, and in-process activation.
#include <gtest/gtest.h>

#include <thread>

#include "test_objects.h"
#include "testsupport/scoped_machine_root.h"
#include "win/com.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using namespace testcom;

TEST(Apartments, ThreadKeepsItsFirstApartment) {
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
    std::thread([] {
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_ALL, IID_ICalc, &object), CO_E_NOTINITIALIZED);
    }).join();
}

class LateBinding : public ::testing::Test {
protected:
    void SetUp() override {
        auto* object = win::com::Object<Calc>::create();
        ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    }
    void TearDown() override { dispatch->Release(); }

    DISPID idOf(const char16_t* name) {
        ITypeInfo* typeInfo = nullptr;
        EXPECT_EQ(dispatch->GetTypeInfo(0, 0x800, &typeInfo), S_OK);
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        typeInfo->GetIDsOfNames(names, 1, &id);
        typeInfo->Release();
        return id;
    }

    IDispatch* dispatch = nullptr;
};

TEST_F(LateBinding, InvokesMethodsAndPropertiesByDispId) {
    EXPECT_EQ(idOf(u"add"), 1);
    EXPECT_EQ(idOf(u"NoSuchMember"), DISPID_UNKNOWN);

    VARIANT args[2] = {};
    args[0].vt = VT_I4;  // the last argument comes first
    args[0].lVal = 5;
    args[1].vt = VT_BSTR;  // converted to the parameter's LONG
    args[1].bstrVal = SysAllocString(u"37");
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result{};
    ASSERT_EQ(dispatch->Invoke(1, IID_NULL, 0x800, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
    SysFreeString(args[1].bstrVal);

    VARIANT name{};
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"renamed");
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS putParams{&name, &put, 1, 1};
    ASSERT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYPUT, &putParams, nullptr, nullptr, nullptr), S_OK);
    VariantClear(&name);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(result.bstrVal), u"renamed");
    VariantClear(&result);
}

TEST_F(LateBinding, ReportsBadCallsAndMethodFailures) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result{};
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(dispatch->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    VARIANT text{};
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"it broke");
    DISPPARAMS one{&text, nullptr, 1, 0};
    EXCEPINFO exception{};
    ASSERT_EQ(dispatch->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &one, &result, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_FAIL);
    EXPECT_EQ(std::u16string(exception.bstrDescription), u"it broke");
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
    VariantClear(&text);
}

TEST(EnumeratorTest, FollowsTheCopySemantics) {
    testsupport::ScopedMachineRoot root;
    IEnumItems* items = nullptr;
    auto* calc = win::com::Object<Calc>::create();
    calc->AddRef();
    ASSERT_EQ(calc->Items(3, &items), S_OK);
    IItem* got[5] = {};
    ULONG fetched = 0;
    EXPECT_EQ(items->Next(1, nullptr, &fetched), E_POINTER);
    EXPECT_EQ(items->Next(2, got, nullptr), E_POINTER);
    EXPECT_EQ(items->Next(1, got, nullptr), S_OK);
    got[0]->Release();
    EXPECT_EQ(items->Next(5, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    got[0]->Release();
    got[1]->Release();
    EXPECT_EQ(items->Reset(), S_OK);
    EXPECT_EQ(items->Skip(2), S_OK);
    IEnumItems* clone = nullptr;
    ASSERT_EQ(items->Clone(&clone), S_OK);
    EXPECT_EQ(items->Skip(1), S_FALSE);  // lands exactly on the end
    items->Release();                    // the clone keeps the data and its own cursor
    ASSERT_EQ(clone->Next(5, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    BSTR label = nullptr;
    EXPECT_EQ(got[0]->get_Label(&label), S_OK);
    EXPECT_EQ(std::u16string(label), u"item 2");
    SysFreeString(label);
    got[0]->Release();
    clone->Release();
    EXPECT_EQ(liveItems.load(), 0);
    calc->Release();
}

TEST(InProcess, ActivatesARegisteredLibraryAndReportsUnregisteredClasses) {
    testsupport::ScopedMachineRoot root;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_InprocCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ICalc, &object),
              REGDB_E_CLASSNOTREG);

    win::com::Registrar registrar;
    registrar.addReplacement(u"LIBRARY", win::toUtf16(ORVIK_COM_INPROC_LIBRARY));
    ASSERT_EQ(registrar.registerScript(uR"(HKCR { NoRemove CLSID { ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A012222}
        { InprocServer32 = s 'Z:%LIBRARY%' } } })"),
              S_OK);
    ICalc* calc = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_InprocCalc, nullptr, CLSCTX_ALL, IID_ICalc, reinterpret_cast<void**>(&calc)),
              S_OK);
    LONG sum = 0;
    EXPECT_EQ(calc->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(calc->QueryInterface(IID_IEnumItems, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
    CoFreeUnusedLibraries();  // kept: its object lives
    EXPECT_EQ(calc->Add(1, 1, &sum), S_OK);
    calc->Release();
    CoFreeUnusedLibraries();
    CoUninitialize();
}

}  // namespace

namespace {

TEST(InProcess, RegisteredSingletonComesBackItselfInItsOwnProcess) {
    testsupport::ScopedMachineRoot root;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    win::com::ObjectMap objects({win::com::classEntry<SharedCalc>(CLSID_SharedCalc)});
    ASSERT_EQ(objects.registerClassObjects(CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    ICalc* first = nullptr;
    ICalc* second = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SharedCalc, nullptr, CLSCTX_ALL, IID_ICalc, reinterpret_cast<void**>(&first)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SharedCalc, nullptr, CLSCTX_ALL, IID_ICalc, reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(first, second);
    auto* factory = static_cast<win::com::SingletonClassFactory<SharedCalc>*>(objects.factory(CLSID_SharedCalc));
    EXPECT_EQ(first, static_cast<ICalc*>(&factory->object()));
    EXPECT_EQ(win::com::moduleLockCount(), 2);  // a held singleton keeps its server's module locked
    first->Release();
    second->Release();
    EXPECT_EQ(win::com::moduleLockCount(), 0);
    objects.revokeClassObjects();
    void* gone = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_SharedCalc, nullptr, CLSCTX_ALL, IID_ICalc, &gone), REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

}  // namespace

namespace {

TEST(Apartments, ThreadsThatNeverInitialisedBelongToTheProcessMta) {
    testsupport::ScopedMachineRoot root;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    win::com::ObjectMap objects({win::com::classEntry<Calc>(CLSID_Calc)});
    ASSERT_EQ(objects.registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    std::thread([] {
        win::com::ComPtr<ICalc> calc;
        EXPECT_EQ(calc.createInstance(CLSID_Calc), S_OK);
        calc.reset();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);  // it may still choose its own
        CoUninitialize();
    }).join();
    objects.revokeClassObjects();
    CoUninitialize();
    std::thread([] {  // the MTA is gone with its last thread
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_ALL, IID_ICalc, &object), CO_E_NOTINITIALIZED);
    }).join();
}

TEST(InterfacePointers, HoldOneReferenceAndCreateThroughIUnknown) {
    testsupport::ScopedMachineRoot root;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    win::com::ObjectMap objects({win::com::classEntry<Calc>(CLSID_Calc)});
    ASSERT_EQ(objects.registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    {
        win::com::ComPtr<ICalc> calc;
        ASSERT_EQ(calc.createInstance(CLSID_Calc), S_OK);
        EXPECT_EQ(win::com::moduleLockCount(), 1);
        win::com::ComPtr<ICalc> copy = calc;
        win::com::ComPtr<IDispatch> dispatch;
        ASSERT_EQ(copy.queryInterface(dispatch), S_OK);
        win::com::ComPtr<IEnumItems> none;
        EXPECT_EQ(calc.queryInterface(none), E_NOINTERFACE);
        EXPECT_FALSE(none);
        ASSERT_EQ(calc->Items(2, none.put()), S_OK);
        EXPECT_TRUE(none);
    }
    EXPECT_EQ(win::com::moduleLockCount(), 0);
    objects.revokeClassObjects();
    CoUninitialize();
}

}  // namespace
