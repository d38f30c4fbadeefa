// Script objects' members: set, replaced, read and listed in key order,
// whether the object holds a few members or grows into many.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/Browser.h"
#include "runtime/V8.h"

namespace {

std::vector<std::string> Keys(const CefRefPtr<CefV8Value>& object) {
  std::vector<std::string> keys;
  for (const CefString& key : object->GetKeys()) keys.push_back(key.ToString());
  return keys;
}

TEST(ScriptObject, MembersKeepTheirValuesAndKeyOrderAtEverySize) {
  // Keys given out of order and sizes either side of where an object's
  // members move from one block into a map.
  for (const int size : {1, 7, 8, 9, 40}) {
    SCOPED_TRACE(size);
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
    std::vector<std::string> want;
    for (int i = size - 1; i >= 0; --i) {
      const std::string key = "m" + std::to_string(i);
      ASSERT_TRUE(object->SetValue(key, CefV8Value::CreateInt(i)));
      want.push_back(key);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Keys(object), want);
    for (int i = 0; i < size; ++i) {
      const std::string key = "m" + std::to_string(i);
      EXPECT_TRUE(object->HasValue(key)) << key;
      EXPECT_EQ(object->GetValue(key)->GetIntValue(), i) << key;
    }
    EXPECT_FALSE(object->HasValue("m"));
    EXPECT_TRUE(object->GetValue("absent")->IsUndefined());

    // Setting a member again replaces it and adds no key.
    ASSERT_TRUE(object->SetValue("m0", CefV8Value::CreateString("again")));
    EXPECT_EQ(object->GetValue("m0")->GetStringValue().ToString(), "again");
    EXPECT_EQ(Keys(object), want);
  }
}

TEST(ScriptObject, OnlyObjectsTakeMembersAndNullIsNoValue) {
  CefRefPtr<CefV8Value> number = CefV8Value::CreateInt(1);
  EXPECT_FALSE(number->SetValue("a", CefV8Value::CreateInt(2)));
  EXPECT_TRUE(number->GetKeys().empty());
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
  EXPECT_FALSE(object->SetValue("a", nullptr));
  EXPECT_FALSE(object->HasValue("a"));
}

}  // namespace
