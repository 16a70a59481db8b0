// The counted string's sharing and capacity rules and the vectors' index check.
#include <gtest/gtest.h>

#include <string>

#include "rw_cstring.h"
#include "rw_int_vector.h"
#include "rw_ptr_vector.h"

namespace linkagent {
namespace {

TEST(RWCStringTest, CapacityFollowsTheTextItWasBuiltFromOrGrownTo) {
    EXPECT_EQ(RWCString("0123456789abcdef").capacity(), 16u);
    struct Case {
        uint32_t grownTo;
        uint32_t capacity;
    };
    for (Case c : {Case{10, 15}, Case{16, 31}, Case{47, 47}, Case{48, 63}}) {
        RWCString text;
        text.append(std::string(c.grownTo, 'x').c_str());
        EXPECT_EQ(text.length(), c.grownTo);
        EXPECT_EQ(text.capacity(), c.capacity) << c.grownTo;
        EXPECT_EQ(text.data()[c.grownTo], '\0');
    }
}

TEST(RWCStringTest, ACopyIsSharedUntilItChanges) {
    RWCString source("abc");
    RWCString copy = source;
    EXPECT_EQ(copy.data(), source.data());
    copy.append("def");
    EXPECT_TRUE(source == "abc");
    EXPECT_TRUE(copy == "abcdef");
    copy = source;
    EXPECT_EQ(copy.data(), source.data());
    copy = copy;
    EXPECT_TRUE(copy == "abc");
}

TEST(RWCStringTest, EmptyingASharedStringReleasesItAndASoleOneTruncatesInPlace) {
    RWCString sole("a longer text than fifteen");
    const char* characters = sole.data();
    uint32_t capacity = sole.capacity();
    sole = "";
    EXPECT_EQ(sole.data(), characters);
    EXPECT_EQ(sole.capacity(), capacity);
    EXPECT_EQ(sole.length(), 0u);

    RWCString shared("shared text");
    RWCString other = shared;
    shared = "";
    EXPECT_EQ(shared.capacity(), 0u);
    EXPECT_EQ(shared.data(), RWCString().data());  // the one empty representation
    EXPECT_TRUE(other == "shared text");
}

TEST(RWCStringTest, ReplacingWithItsOwnTextAndShrinkingKeepTheContent) {
    RWCString text(std::string(40, 'y').c_str());
    text.append(text.data(), 5);  // the source lies inside the string
    EXPECT_EQ(text.length(), 45u);
    text = "short";
    EXPECT_TRUE(text == "short");
    EXPECT_EQ(text.capacity(), 15u);  // more than 15 bytes of waste reallocates
}

TEST(RWCStringTest, EqualityNeedsEqualLengthAndBytes) {
    RWCString abc("abc");
    EXPECT_TRUE(abc == "abc");
    EXPECT_FALSE(abc == "abcd");
    EXPECT_FALSE(abc == "ab");
    EXPECT_TRUE(abc == RWCString("abc"));
    EXPECT_FALSE(abc == RWCString("abd"));
    EXPECT_TRUE(RWCString() == "");
}

TEST(RWPtrVectorTest, IndexOutsideRaisesTheBoundsErrorWithItsCatalogText) {
    int a = 1, b = 2, c = 3;
    RWPtrVector<int> vector;
    vector.append(&a);
    vector.append(&b);
    vector.append(&c);
    EXPECT_EQ(*vector[2], 3);
    try {
        vector[3];
        FAIL() << "no bounds error";
    } catch (const RWBoundsErr& error) {
        EXPECT_STREQ(error.why(), "[INDEXERR] Illegal Index (3) for collection or string with 3 elements");
    }
    try {
        vector[RW_NPOS];
        FAIL() << "no bounds error";
    } catch (const RWInternalErr& error) {
        EXPECT_STREQ(error.why(), "[NPOSINDEX] The value RW_NPOS cannot be used as an index.");
    }
}

TEST(RWPtrVectorTest, ResizeKeepsThePointersThatFitAndNullsNewSlots) {
    int a = 1, b = 2;
    RWPtrVector<int> vector;
    vector.append(&a);
    vector.append(&b);
    vector.resize(4);
    EXPECT_EQ(vector[1], &b);
    EXPECT_EQ(vector[3], nullptr);
    vector.resize(0);
    EXPECT_EQ(vector.length(), 0u);
    EXPECT_EQ(vector.data(), nullptr);
    vector.append(&a);
    EXPECT_EQ(vector.length(), 1u);
    EXPECT_EQ(vector[0], &a);
}

TEST(RWIntVectorTest, FilledWithOneValueResizedAndIndexChecked) {
    RWIntVector vector(3, -7);
    EXPECT_EQ(vector.length(), 3u);
    EXPECT_EQ(vector[2], -7);
    vector[0] = 5;
    vector.resize(4);
    EXPECT_EQ(vector[0], 5);
    EXPECT_EQ(vector[3], 0);
    RWIntVector copy = vector;
    copy[0] = 6;
    EXPECT_EQ(vector[0], 5);
    EXPECT_THROW(vector[4], RWBoundsErr);
    EXPECT_THROW(vector[RW_NPOS], RWBoundsErr);
    EXPECT_THROW(RWIntVector()[0], RWBoundsErr);
}

}  // namespace
}  // namespace linkagent
