#include "platform/windows/win_automation.hpp"

#include <oleauto.h>

#include <utility>
#include <vector>

#include "platform/windows/uia_interfaces.hpp"
#include "platform/windows/win_desktop.hpp"
#include "platform/windows/win_error.hpp"
#include "util/text.hpp"

namespace parlowick::platform {

std::unique_ptr<Automation> make_automation() { return std::make_unique<win::WinAutomation>(); }

namespace win {
namespace {

// One counted reference to a COM object.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}  // takes over a reference
  Ref(const Ref& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    *this = Ref();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A BSTR freed when dropped; its text as UTF-8 (a null string is the empty text).
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8) {
    const std::wstring wide = widen(utf8);
    s_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }
  BSTR* put() { return &s_; }
  BSTR get() const { return s_; }
  std::string utf8() const { return s_ == nullptr ? std::string() : narrow(std::wstring_view(s_, SysStringLen(s_))); }

 private:
  BSTR s_ = nullptr;
};

template <class T>
AutomationResult<T> failed(HRESULT hr) {
  return hresult_error(hr);
}

class WinValue final : public ValuePattern {
 public:
  explicit WinValue(Ref<uia::IValuePattern> p) : p_(std::move(p)) {}
  AutomationResult<std::string> current_value() override {
    Bstr value;
    const HRESULT hr = p_->get_CurrentValue(value.put());
    if (FAILED(hr)) return failed<std::string>(hr);
    return value.utf8();
  }
  AutomationStatus set_value(std::string_view text) override {
    Bstr value(text);
    const HRESULT hr = p_->SetValue(value.get());
    if (FAILED(hr)) return failed<Unit>(hr);
    return Unit{};
  }

 private:
  Ref<uia::IValuePattern> p_;
};

class WinInvoke final : public InvokePattern {
 public:
  explicit WinInvoke(Ref<uia::IInvokePattern> p) : p_(std::move(p)) {}
  AutomationStatus invoke() override {
    const HRESULT hr = p_->Invoke();
    if (FAILED(hr)) return failed<Unit>(hr);
    return Unit{};
  }

 private:
  Ref<uia::IInvokePattern> p_;
};

class WinElement final : public Element {
 public:
  explicit WinElement(Ref<uia::IElement> e) : e_(std::move(e)) {}
  uia::IElement* get() const { return e_.get(); }

  AutomationResult<std::string> name() override { return text(&uia::IElement::get_CurrentName); }
  AutomationResult<std::string> class_name() override { return text(&uia::IElement::get_CurrentClassName); }
  AutomationResult<ControlTypeId> control_type() override {
    int id = 0;
    const HRESULT hr = e_->get_CurrentControlType(&id);
    if (FAILED(hr)) return failed<ControlTypeId>(hr);
    return checked_control_type(id);
  }
  AutomationResult<bool> is_control_element() override { return flag(&uia::IElement::get_CurrentIsControlElement); }
  AutomationResult<Rect> bounding_rectangle() override {
    RECT r{};
    const HRESULT hr = e_->get_CurrentBoundingRectangle(&r);
    if (FAILED(hr)) return failed<Rect>(hr);
    return Rect{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top), static_cast<std::int32_t>(r.right),
                static_cast<std::int32_t>(r.bottom)};
  }
  AutomationResult<WindowHandle> native_window_handle() override {
    void* handle = nullptr;
    const HRESULT hr = e_->get_CurrentNativeWindowHandle(&handle);
    if (FAILED(hr)) return failed<WindowHandle>(hr);
    return reinterpret_cast<WindowHandle>(handle);
  }
  AutomationResult<bool> is_enabled() override { return flag(&uia::IElement::get_CurrentIsEnabled); }
  AutomationResult<bool> is_offscreen() override { return flag(&uia::IElement::get_CurrentIsOffscreen); }

  AutomationStatus set_focus() override {
    const HRESULT hr = e_->SetFocus();
    if (FAILED(hr)) return failed<Unit>(hr);
    return Unit{};
  }
  AutomationResult<std::unique_ptr<ValuePattern>> value_pattern() override {
    Ref<uia::IValuePattern> p;
    const HRESULT hr =
        e_->GetCurrentPatternAs(uia::kValuePatternId, uia::kIidValuePattern, reinterpret_cast<void**>(p.put()));
    if (FAILED(hr)) return hresult_error(hr);
    if (p.get() == nullptr) return no_object_error();
    return std::unique_ptr<ValuePattern>(std::make_unique<WinValue>(std::move(p)));
  }
  AutomationResult<std::unique_ptr<InvokePattern>> invoke_pattern() override {
    Ref<uia::IInvokePattern> p;
    const HRESULT hr =
        e_->GetCurrentPatternAs(uia::kInvokePatternId, uia::kIidInvokePattern, reinterpret_cast<void**>(p.put()));
    if (FAILED(hr)) return hresult_error(hr);
    if (p.get() == nullptr) return no_object_error();
    return std::unique_ptr<InvokePattern>(std::make_unique<WinInvoke>(std::move(p)));
  }

 private:
  AutomationResult<std::string> text(HRESULT (STDMETHODCALLTYPE uia::IElement::*read)(BSTR*)) {
    Bstr value;
    const HRESULT hr = (e_.get()->*read)(value.put());
    if (FAILED(hr)) return failed<std::string>(hr);
    return value.utf8();
  }
  AutomationResult<bool> flag(HRESULT (STDMETHODCALLTYPE uia::IElement::*read)(BOOL*)) {
    BOOL value = FALSE;
    const HRESULT hr = (e_.get()->*read)(&value);
    if (FAILED(hr)) return failed<bool>(hr);
    return value != FALSE;
  }

  Ref<uia::IElement> e_;
};

uia::IElement* raw(const ElementRef& e) { return static_cast<WinElement&>(*e).get(); }

// An element handed back by a call: a failure, success without an element, or the element.
AutomationResult<ElementRef> element_result(HRESULT hr, Ref<uia::IElement> e) {
  if (FAILED(hr)) return hresult_error(hr);
  if (e.get() == nullptr) return no_object_error();
  return ElementRef(std::make_shared<WinElement>(std::move(e)));
}

class WinWalker final : public TreeWalker {
 public:
  explicit WinWalker(Ref<uia::ITreeWalker> w) : w_(std::move(w)) {}
  AutomationResult<ElementRef> first_child(const ElementRef& element) override {
    Ref<uia::IElement> child;
    const HRESULT hr = w_->GetFirstChildElement(raw(element), child.put());
    return element_result(hr, std::move(child));
  }
  AutomationResult<ElementRef> next_sibling(const ElementRef& element) override {
    Ref<uia::IElement> next;
    const HRESULT hr = w_->GetNextSiblingElement(raw(element), next.put());
    return element_result(hr, std::move(next));
  }

 private:
  Ref<uia::ITreeWalker> w_;
};

class WinClient final : public Win32KeysAndClipboard {
 public:
  explicit WinClient(Ref<uia::IAutomation> a) : a_(std::move(a)) {}

  AutomationResult<ElementRef> root_element() override {
    Ref<uia::IElement> root;
    const HRESULT hr = a_->GetRootElement(root.put());
    return element_result(hr, std::move(root));
  }
  AutomationResult<ElementRef> element_from_handle(WindowHandle window) override {
    Ref<uia::IElement> e;
    const HRESULT hr = a_->ElementFromHandle(reinterpret_cast<void*>(window), e.put());
    return element_result(hr, std::move(e));
  }
  AutomationResult<bool> compare_elements(const ElementRef& a, const ElementRef& b) override {
    BOOL same = FALSE;
    const HRESULT hr = a_->CompareElements(raw(a), raw(b), &same);
    if (FAILED(hr)) return failed<bool>(hr);
    return same != FALSE;
  }
  AutomationResult<std::unique_ptr<TreeWalker>> control_view_walker() override {
    Ref<uia::ICondition> condition;
    HRESULT hr = a_->get_ControlViewCondition(condition.put());
    if (FAILED(hr)) return hresult_error(hr);
    if (condition.get() == nullptr) return no_object_error();
    Ref<uia::ITreeWalker> walker;
    hr = a_->CreateTreeWalker(condition.get(), walker.put());
    return walker_result(hr, std::move(walker));
  }
  AutomationResult<std::unique_ptr<TreeWalker>> raw_view_walker() override {
    Ref<uia::ITreeWalker> walker;
    const HRESULT hr = a_->get_RawViewWalker(walker.put());
    return walker_result(hr, std::move(walker));
  }

 private:
  static AutomationResult<std::unique_ptr<TreeWalker>> walker_result(HRESULT hr, Ref<uia::ITreeWalker> w) {
    if (FAILED(hr)) return hresult_error(hr);
    if (w.get() == nullptr) return no_object_error();
    return std::unique_ptr<TreeWalker>(std::make_unique<WinWalker>(std::move(w)));
  }

  Ref<uia::IAutomation> a_;
};

HRESULT create_client(Ref<uia::IAutomation>& out) {
  return CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_ALL, uia::kIidIUIAutomation,
                          reinterpret_cast<void**>(out.put()));
}

}  // namespace

AutomationError hresult_error(HRESULT hr) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string message;
  if (n != 0 && buffer != nullptr) message = narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) {
    char hex[16];
    wsprintfA(hex, "0x%08lX", static_cast<unsigned long>(hr));
    message = std::string("Unknown error ") + hex;
  }
  return {static_cast<std::int32_t>(hr), std::move(message)};
}

AutomationError win32_error(DWORD code) { return hresult_error(HRESULT_FROM_WIN32(code)); }

std::u16string text_units(const void* data, std::size_t bytes) {
  const auto* units = static_cast<const char16_t*>(data);
  const std::size_t count = bytes / sizeof(char16_t);
  std::size_t n = 0;
  while (n < count && units[n] != 0) ++n;
  return std::u16string(units, n);
}

std::uint16_t Win32KeysAndClipboard::letter_key(char16_t letter) {
  return letter_key_from_scan(letter, VkKeyScanW(static_cast<WCHAR>(letter)));
}

AutomationStatus Win32KeysAndClipboard::send_keys(std::span<const KeyEvent> events) {
  if (send_input(events) < events.size()) return win32_error(GetLastError());
  return Unit{};
}

AutomationStatus Win32KeysAndClipboard::try_open_clipboard() {
  HWND owner = GetActiveWindow();
  if (owner == nullptr) owner = GetDesktopWindow();
  if (!OpenClipboard(owner)) return win32_error(GetLastError());
  return Unit{};
}

AutomationResult<std::u16string> Win32KeysAndClipboard::clipboard_text_units() {
  SetLastError(0);
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    const DWORD error = GetLastError();
    if (error != 0) return win32_error(error);
    return AutomationError{static_cast<std::int32_t>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)),
                           "The clipboard holds no Unicode text."};
  }
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return win32_error(GetLastError());
  const void* memory = GlobalLock(data);
  if (memory == nullptr) return win32_error(GetLastError());
  // The data's real size bounds the read: a text without its NUL must not be read past its end.
  std::u16string units = text_units(memory, GlobalSize(data));
  GlobalUnlock(data);
  return units;
}

void Win32KeysAndClipboard::close_clipboard() { CloseClipboard(); }

std::uint32_t Win32KeysAndClipboard::clipboard_sequence_number() { return GetClipboardSequenceNumber(); }

std::unique_ptr<AutomationClient> WinAutomation::start() {
  Ref<uia::IAutomation> client;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // COM stays initialised on this thread for the calls that follow on it.
  if (SUCCEEDED(init) && SUCCEEDED(create_client(client)) && client.get() != nullptr) {
    return std::make_unique<WinClient>(std::move(client));
  }
  if (SUCCEEDED(create_client(client)) && client.get() != nullptr)
    return std::make_unique<WinClient>(std::move(client));
  return nullptr;
}

}  // namespace win
}  // namespace parlowick::platform
