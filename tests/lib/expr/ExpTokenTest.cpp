/*
 * Checks that each typed setter stores its value in its type's layout and size, and that
 * CopyValueFrom carries over type, subtype, size and text. One pooled node is reused across all
 * the types, so each setter must fully overwrite what the previous one left.
 */
#include "lib/expr/ExpToken.h"

#include <gtest/gtest.h>

#include "lib/expr/ExpTokenStack.h"

namespace ficha {
namespace {

TEST(ExpTokenTest, ValuesKeepTheLayoutOfTheirType) {
  TExpTokenPtr node = TakeExpToken();
  node->SetString("abc");
  EXPECT_EQ(node->type, kFldString);
  // A string's size counts its terminating zero, so 3 characters give size 4.
  EXPECT_EQ(node->size, 4);
  EXPECT_EQ(node->ValueData()[3], 0);
  EXPECT_EQ(node->StringValue(), "abc");
  // This checks that the terminator is written at the new length, so no old characters show
  // through.
  node->SetString("");  // shorter text over a longer one
  EXPECT_EQ(node->StringValue(), "");
  EXPECT_FALSE(node->is_null);

  node->SetBoolean(true);
  EXPECT_EQ(node->size, 2);
  EXPECT_TRUE(node->BooleanValue());
  node->ValueData()[0] = 7;  // any non-zero value reads as True
  EXPECT_TRUE(node->BooleanValue());

  node->SetLargeInt(-5);
  EXPECT_EQ(node->LargeIntValue(), -5);
  node->SetTimestamp(1.5);
  EXPECT_EQ(node->type, kFldTimestamp);
  EXPECT_EQ(node->FloatValue(), 1.5);
  node->SetWord(65535);
  EXPECT_EQ(node->WordValue(), 65535);
  node->SetSmallInt(-2);
  EXPECT_EQ(node->SmallIntValue(), -2);

  ASSERT_TRUE(node->SetBcd(123456, 2));  // 12.3456 kept to 2 places
  EXPECT_EQ(node->size, 34);
  EXPECT_EQ(node->scale, 2);
  int64_t scaled = 0;
  ASSERT_TRUE(node->BcdScaledValue(&scaled));
  // 123456 carries four implied places, so it means 12.3456. Kept to 2 places it rounds to 12.35,
  // which the scaled reader returns in four-place units as 123500.
  EXPECT_EQ(scaled, 123500);

  node->SetNullValue(kFldDate);
  EXPECT_TRUE(node->is_null);
  EXPECT_EQ(node->size, 4);
  // A null date keeps its four-byte size and reads as zero.
  EXPECT_EQ(node->IntegerValue(), 0);

  TExpTokenPtr copy = TakeExpToken();
  node->SetString("copied");
  node->subtype = kSubMemo;
  copy->CopyValueFrom(*node);
  EXPECT_EQ(copy->type, kFldString);
  EXPECT_EQ(copy->subtype, kSubMemo);
  EXPECT_EQ(copy->StringValue(), "copied");
  // The copy's size follows the copied text: 'copied' plus its terminator is 7.
  EXPECT_EQ(copy->size, 7);
}

}  // namespace
}  // namespace ficha
