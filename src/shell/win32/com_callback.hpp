#pragma once
// A COM object for one handler interface of the web view (a completed handler or an event
// handler) that forwards Invoke to a C++ function, and a holder for COM references.

#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace parlowick::shell::win32 {

// A reference that releases itself.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already holds.
  explicit ComRef(T* p) : p_(p) {}
  ComRef(const ComRef& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComRef() { reset(); }

  // Shares a reference someone else holds.
  static ComRef share(T* p) {
    if (p) p->AddRef();
    return ComRef(p);
  }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: drops what is held first.
  T** put() {
    reset();
    return &p_;
  }
  // Another interface of the same object, or empty.
  template <class U>
  ComRef<U> query() const {
    U* out = nullptr;
    if (p_ == nullptr || FAILED(p_->QueryInterface(U::kIid, reinterpret_cast<void**>(&out)))) return {};
    return ComRef<U>(out);
  }

 private:
  T* p_ = nullptr;
};

// IUnknown for an object of ours that implements one interface: it starts with one reference,
// which its maker hands on, and is deleted at its last release.
template <class Derived, class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    // COM interfaces have no virtual destructor: delete as what we made.
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Implements `Interface` (whose one method of its own is Invoke(Args...)) over a function.
template <class Interface, class... Args>
class Callback final : public ComObject<Callback<Interface, Args...>, Interface> {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // A new object with one reference, which the caller owns.
  static ComRef<Interface> make(Fn fn) { return ComRef<Interface>(new Callback(std::move(fn))); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  friend class ComObject<Callback, Interface>;
  explicit Callback(Fn fn) : fn_(std::move(fn)) {}
  ~Callback() = default;
  Fn fn_;
};

}  // namespace parlowick::shell::win32

#pragma GCC diagnostic pop
