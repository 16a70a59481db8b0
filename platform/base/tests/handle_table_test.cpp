#include <gtest/gtest.h>

#include <thread>

#include "win/base.h"

namespace {
struct Dummy : win::KernelObject {
    explicit Dummy(int* destroyed) : destroyed_(destroyed) {}
    ~Dummy() override { ++*destroyed_; }
    int* destroyed_;
};
}  // namespace

TEST(HandleTable, InsertLookupCloseAndStaleHandles) {
    int destroyed = 0;
    HANDLE h = win::insertHandle(std::make_shared<Dummy>(&destroyed));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(win::lookupHandleAs<Dummy>(h), nullptr);

    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(nullptr, h, nullptr, &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(destroyed, 0) << "the duplicate still holds the object";

    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(dup));
    EXPECT_EQ(destroyed, 1);

    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x1234567)}) {
        SetLastError(0);
        EXPECT_EQ(win::lookupHandle(bad), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    std::thread([] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_FILE_NOT_FOUND);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Hresult, WindowsValues) {
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), 0x80070005u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)), 0x800706BAu);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(WCHAR) == 2 && sizeof(GUID) == 16);
}
