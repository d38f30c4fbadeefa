// Value lists carried by process messages. A list is used by one thread at a time.
#pragma once

#include <variant>
#include <vector>

#include "runtime/Base.h"
#include "runtime/String.h"

enum cef_value_type_t {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
};

class CefListValue : public virtual CefBase {
 public:
  static CefRefPtr<CefListValue> Create();

  size_t GetSize() const { return values_.size(); }
  // Grows with null entries or cuts the list.
  bool SetSize(size_t size);
  bool Clear();
  cef_value_type_t GetType(size_t index) const;
  // Reading an absent entry or one of another type gives the type's empty value.
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  // The text is the entry's own, valid until the entry is set again.
  const CefString& GetString(size_t index) const;
  // Moves the text out of a string entry, which is left empty (a large
  // answer handed on by the one side that reads it); empty for no string.
  CefString TakeString(size_t index);
  // Setting past the end grows the list.
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const CefString& value);
  // Takes the text over instead of copying it (a query's large value).
  bool SetString(size_t index, CefString&& value);
  // A deep copy.
  CefRefPtr<CefListValue> Copy() const;

 private:
  using Value = std::variant<std::monostate, std::nullptr_t, bool, int, double, CefString>;
  template <class T>
  bool Set(size_t index, T value);
  std::vector<Value> values_;

  QUOREL_IMPLEMENT_REFCOUNTING(CefListValue);
};
