#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "win/oleaut.h"

TEST(ErrorInfo, OneObjectPerThreadTakenByGet) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    const GUID where = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    create->SetGUID(where);
    create->SetSource(const_cast<LPOLESTR>(u"Kit.Source"));
    create->SetDescription(const_cast<LPOLESTR>(u"It failed"));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    EXPECT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();

    std::thread([] {
        IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
        EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);  // another thread has none
        EXPECT_EQ(none, nullptr);
    }).join();

    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    BSTR text;
    ASSERT_EQ(taken->GetDescription(&text), S_OK);
    EXPECT_EQ(std::u16string(text), u"It failed");
    SysFreeString(text);
    ASSERT_EQ(taken->GetHelpFile(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    GUID guid;
    taken->GetGUID(&guid);
    EXPECT_TRUE(guid == where);
    EXPECT_EQ(taken->Release(), 0u);

    IErrorInfo* again = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);  // taken by the first Get
    EXPECT_EQ(again, nullptr);
}
