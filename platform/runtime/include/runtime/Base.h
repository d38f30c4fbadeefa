// Reference counting shared by every object that crosses the runtime boundary.
//
// Objects handed to the runtime derive from its interfaces, which all share
// CefBase as a virtual base. Each concrete class counts its own references;
// the count is changed atomically because the runtime may add and drop
// references on its IO thread as well as on the UI thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

class CefBase {
 public:
  // Any thread. Return the new count.
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  // Any thread. The current count.
  virtual int GetRefCt() = 0;

 protected:
  virtual ~CefBase() = default;
};

// A counted reference. Holds one reference to a non-null object.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& r) : CefRefPtr(r.ptr_) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& r) : CefRefPtr(r.get()) {}
  CefRefPtr(CefRefPtr&& r) noexcept : ptr_(std::exchange(r.ptr_, nullptr)) {}
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }

  CefRefPtr& operator=(const CefRefPtr& r) {
    CefRefPtr(r).swap(*this);
    return *this;
  }
  CefRefPtr& operator=(CefRefPtr&& r) noexcept {
    CefRefPtr(std::move(r)).swap(*this);
    return *this;
  }
  CefRefPtr& operator=(T* p) {
    CefRefPtr(p).swap(*this);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  operator T*() const { return ptr_; }

  void swap(CefRefPtr& r) noexcept { std::swap(ptr_, r.ptr_); }

 private:
  T* ptr_ = nullptr;
};

// Thread-safe reference count for the layer's own classes. System classes
// count their references themselves.
class CefRefCount {
 public:
  int Increment() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int Decrement() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int Get() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<int> count_{0};
};

#define QUOREL_IMPLEMENT_REFCOUNTING(ClassName) \
 public:                                        \
  int AddRef() override {                       \
    return refCount_.Increment();               \
  }                                             \
  int Release() override {                      \
    const int count = refCount_.Decrement();    \
    if (count == 0) delete this;                \
    return count;                               \
  }                                             \
  int GetRefCt() override {                     \
    return refCount_.Get();                     \
  }                                             \
                                                \
 private:                                       \
  CefRefCount refCount_
