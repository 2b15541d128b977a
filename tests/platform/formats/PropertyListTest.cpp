#include "platform/formats/PropertyList.h"

#include <gtest/gtest.h>

TEST(PropertyList, BinaryRoundTripKeepsEveryKind) {
  PlistValue d = PlistValue::makeDictionary();
  d.set("negative", PlistValue::makeInteger(-42));
  d.set("big", PlistValue::makeInteger(int64_t(1) << 40));
  d.set("real", PlistValue::makeReal(0.25));
  d.set("flag", PlistValue::makeBoolean(true));
  d.set("text", PlistValue::makeString("äö"));
  d.set("data", PlistValue::makeData(std::string("\0\1\2", 3)));
  d.set("list", PlistValue::makeArray({PlistValue::makeInteger(1), PlistValue::makeDictionary()}));
  auto bytes = PropertyList::writeBinary(d);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 8), "bplist00");
  auto back = PropertyList::read(*bytes);
  ASSERT_TRUE(back);
  for (const char* key : {"negative", "big", "real", "flag", "text", "data", "list"}) {
    ASSERT_TRUE(back->find(key)) << key;
    EXPECT_TRUE(*back->find(key) == *d.find(key)) << key;
  }
}

TEST(PropertyList, RefusesInvalidValuesAndGarbage) {
  PlistValue d = PlistValue::makeDictionary();
  d.set("bad", PlistValue::makeInvalid());
  EXPECT_FALSE(PropertyList::writeBinary(d));
  EXPECT_FALSE(PropertyList::read("not a plist"));
  EXPECT_FALSE(PropertyList::read(""));
}
