/*
 * Implements the typed list that a process message carries as its arguments. Each entry is a
 * variant: the setters share one template that grows the list on demand, and the getters answer a
 * bad index or another type with a default instead of failing.
 */
#include <algorithm>
#include <utility>

#include "runtime/ProcessMessage.h"
#include "runtime/Values.h"

CefRefPtr<CefListValue> CefListValue::Create() {
  return new CefListValue();
}

// Growing adds the same null that SetNull stores; shrinking drops the entries at the end.
bool CefListValue::SetSize(size_t size) {
  values_.resize(size, nullptr);
  return true;
}

bool CefListValue::Clear() {
  values_.clear();
  return true;
}

cef_value_type_t CefListValue::GetType(size_t index) const {
  if (index >= values_.size()) return VTYPE_INVALID;
  // The cases follow the order of the variant's alternatives, so reordering those would mislabel
  // entries.
  switch (values_[index].index()) {
    case 1:
      return VTYPE_NULL;
    case 2:
      return VTYPE_BOOL;
    case 3:
      return VTYPE_INT;
    case 4:
      return VTYPE_DOUBLE;
    case 5:
      return VTYPE_STRING;
    default:
      return VTYPE_INVALID;
  }
}

bool CefListValue::GetBool(size_t index) const {
  if (index >= values_.size()) return false;
  const bool* value = std::get_if<bool>(&values_[index]);
  return value && *value;
}

int CefListValue::GetInt(size_t index) const {
  if (index >= values_.size()) return 0;
  const int* value = std::get_if<int>(&values_[index]);
  return value ? *value : 0;
}

double CefListValue::GetDouble(size_t index) const {
  if (index >= values_.size()) return 0;
  if (const double* value = std::get_if<double>(&values_[index])) return *value;
  // An int entry also reads as a double, so a stored 3 gives 3.0. GetInt does not convert back: a
  // stored 2.5 reads as 0 there.
  if (const int* value = std::get_if<int>(&values_[index])) return *value;
  return 0;
}

const CefString& CefListValue::GetString(size_t index) const {
  // Static, because the returned reference must outlive the call.
  static const CefString kEmpty;
  if (index >= values_.size()) return kEmpty;
  const CefString* value = std::get_if<CefString>(&values_[index]);
  return value ? *value : kEmpty;
}

// Moves the text out without a copy. The entry stays a string, but its text should not be relied
// on afterwards.
CefString CefListValue::TakeString(size_t index) {
  if (index >= values_.size()) return {};
  CefString* value = std::get_if<CefString>(&values_[index]);
  return value ? std::move(*value) : CefString();
}

// Writing past the end fills the gap with nulls: SetInt(3, 7) on an empty list leaves four
// entries, the first three null.
template <class T>
bool CefListValue::Set(size_t index, T value) {
  if (index >= values_.size()) {
    // A message's list is filled entry by entry: room for a few at once, not one regrowth each.
    constexpr size_t kFirstRoom = 8;
    // The larger of the two covers a far index: 20 on an empty list reserves 21.
    if (values_.capacity() < kFirstRoom) values_.reserve(std::max(kFirstRoom, index + 1));
    values_.resize(index + 1, nullptr);
  }
  values_[index] = std::move(value);
  return true;
}

bool CefListValue::SetNull(size_t index) {
  return Set(index, nullptr);
}
bool CefListValue::SetBool(size_t index, bool value) {
  return Set(index, value);
}
bool CefListValue::SetInt(size_t index, int value) {
  return Set(index, value);
}
bool CefListValue::SetDouble(size_t index, double value) {
  return Set(index, value);
}
bool CefListValue::SetString(size_t index, const CefString& value) {
  return Set(index, value);
}
bool CefListValue::SetString(size_t index, CefString&& value) {
  return Set(index, std::move(value));
}

CefRefPtr<CefListValue> CefListValue::Copy() const {
  CefRefPtr<CefListValue> copy = Create();
  copy->values_ = values_;
  return copy;
}

CefProcessMessage::CefProcessMessage(const CefString& name)
    : name_(name), arguments_(CefListValue::Create()) {}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new CefProcessMessage(name);
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
  CefRefPtr<CefProcessMessage> copy = new CefProcessMessage(name_);
  // Replaces the empty list the constructor made. Assigning arguments_ itself would leave both
  // messages sharing one list, so a change through either would show in both.
  copy->arguments_ = arguments_->Copy();
  return copy;
}
