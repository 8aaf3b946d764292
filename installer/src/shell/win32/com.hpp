// The little of COM the WebView2 backend needs, without WRL (MinGW-w64 does
// not ship it): a counted reference, a text the callee allocated, the
// reference counting of an object this program implements, an event or
// completion handler made from a lambda, and an HRESULT in words. Interfaces
// are named by their IID_* constants: MinGW-w64's __uuidof knows none of
// WebView2's.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/win32/win32.hpp"

namespace corvanti::shell::win32 {

// One reference to a COM object, released on every path out.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  // From an object's own class, or another interface it derives from.
  template <class U>
  requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.get())) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already holds (a factory's result).
  static ComPtr adopt(T* p) {
    ComPtr ptr;
    ptr.p_ = p;
    return ptr;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: what was held is released first.
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  // The same object through another of its interfaces; empty when it has
  // none by that IID.
  template <class U>
  ComPtr<U> as(const IID& iid) const {
    ComPtr<U> other;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* p_ = nullptr;
};

// A UTF-16 text the callee allocated with CoTaskMemAlloc.
class CoText {
 public:
  CoText() = default;
  CoText(const CoText&) = delete;
  CoText& operator=(const CoText&) = delete;
  ~CoText() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  const wchar_t* get() const { return p_ ? p_ : L""; }
  std::string utf8() const { return platform::win32::narrow(get()); }

 private:
  LPWSTR p_ = nullptr;
};

// IUnknown for an object this program implements, of the interfaces `I`
// and `More...` (`I` also stands for IUnknown): one count of references,
// starting at the one its maker holds, the object deleted at the last
// Release, and QueryInterface answering IUnknown and whatever `find` answers.
// Made with `new`; a derived class declares only its own interfaces' methods.
template <class I, class... More>
class ComObject : public I, public More... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = IsEqualIID(iid, IID_IUnknown) ? static_cast<I*>(this) : find(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  // The object as the interface `iid` names, cast to it; null when it has
  // none such.
  virtual void* find(REFIID iid) = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

// A handler interface of the SDK (one Invoke method) that calls `F`.
template <class I, class F, class Invoke = decltype(&I::Invoke)>
class Handler;

template <class I, class F, class C, class... A>
class Handler<I, F, HRESULT (STDMETHODCALLTYPE C::*)(A...)> final : public ComObject<I> {
 public:
  Handler(const IID& iid, F f) : iid_(iid), f_(std::move(f)) {}

  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return f_(args...); }

 private:
  void* find(REFIID iid) override { return IsEqualIID(iid, iid_) ? static_cast<I*>(this) : nullptr; }

  const IID iid_;
  F f_;
};

// A handler for the interface `I` (whose IID is `iid`) running `f`.
template <class I, class F>
ComPtr<I> handler(const IID& iid, F f) {
  return ComPtr<I>::adopt(new Handler<I, F>(iid, std::move(f)));
}

// The system's words for an HRESULT followed by its code: "Access is denied.
// (0x80070005)".
std::string hresult_text(HRESULT hr);

}  // namespace corvanti::shell::win32
