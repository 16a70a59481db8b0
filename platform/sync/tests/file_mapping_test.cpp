/*
 * Tests file mappings backed by the paging file (INVALID_HANDLE_VALUE): a named section shared
 * through several handles and views, how long a section and its name last, views of an unnamed
 * section at an offset, and the errors given for bad access, offsets, sizes, handles and
 * addresses.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"

namespace {

class FileMappings : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;
};

TEST_F(FileMappings, NamedSectionIsSharedByItsViews) {
    const char16_t* name = u"Global\\{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    // A 16-byte section; the size is passed as a high half and a low half.
    HANDLE created = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A second create under the same name returns the existing section with ERROR_ALREADY_EXISTS.
    HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    ASSERT_NE(opened, nullptr);

    // A length of 0 maps from the offset to the end of the section.
    auto* writer = static_cast<char*>(MapViewOfFile(created, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* reader = static_cast<const char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 16));
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader[0], 0);  // a new section is zeroed
    // Both views show the same memory, so the reader sees the 7 bytes written, which fit in 16.
    std::strcpy(writer, "cookie");
    EXPECT_STREQ(reader, "cookie");
    // The size is the existing section's: 16 bytes, not the 4096 asked by the second create.
    EXPECT_EQ(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 4096), nullptr);

    // A view keeps the section (and its name) after every handle is closed.
    for (HANDLE h : {created, again, opened}) CloseHandle(h);
    // Both views are still mapped, so the name still opens.
    HANDLE reopened = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(writer));
    EXPECT_TRUE(UnmapViewOfFile(reader));
    CloseHandle(reopened);
    // The name is gone only after both views are unmapped and the last handle is closed.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileMappings, UnnamedSectionMapsTwice) {
    // 70000 bytes reaches past 65536, so a view at offset 65536 covers the last 4464 bytes.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, 70000, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* whole = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    // Offset 65536 is accepted where 4096 is refused in the next test; tail[10] is byte 65546 of
    // the section.
    auto* tail = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 0));
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(tail, nullptr);
    whole[65536 + 10] = 'x';
    EXPECT_EQ(tail[10], 'x');
    UnmapViewOfFile(whole);
    UnmapViewOfFile(tail);
    CloseHandle(mapping);
}

TEST_F(FileMappings, BadRequestsFail) {
    // A read-only section of 4096 bytes, used for every bad request below.
    HANDLE readOnly = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
    ASSERT_NE(readOnly, nullptr);
    // In order: write access to a read-only section, an offset of 4096, which is not aligned, an
    // offset past the 4096-byte end, a length past the end, and a handle that names nothing.
    struct Case {
        HANDLE mapping;
        DWORD access;
        DWORD offset;
        SIZE_T bytes;
        DWORD error;
    } cases[] = {
        {readOnly, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
        {readOnly, FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
        {readOnly, FILE_MAP_READ, 65536, 0, ERROR_ACCESS_DENIED},
        {readOnly, FILE_MAP_READ, 0, 4097, ERROR_ACCESS_DENIED},
        {reinterpret_cast<HANDLE>(0x5555), FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapViewOfFile(c.mapping, c.access, 0, c.offset, c.bytes), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << c.access << " " << c.offset << " " << c.bytes;
    }
    // A size of 0 is rejected when there is no file to take a size from.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE named = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, u"ReadOnly");
    ASSERT_NE(named, nullptr);
    // A section created read-only can't be opened for all access.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"ReadOnly"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A create asking for read-write still returns the existing read-only section.
    HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"ReadOnly");
    EXPECT_EQ(MapViewOfFile(again, FILE_MAP_WRITE, 0, 0, 0), nullptr);  // the section stays read-only
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(again);
    CloseHandle(named);
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Nobody"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    int local = 0;
    // An address that starts no view can't be unmapped.
    EXPECT_FALSE(UnmapViewOfFile(&local));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    CloseHandle(readOnly);
}

}  // namespace
