#pragma once
// The UI Automation client interfaces we call, declared here because mingw-w64's header holds only
// the id constants. The identifiers and the order of each vtable are those of the Windows SDK's
// documentation of UIAutomationClient; slots we never call keep their place as `unused_*`, and a
// vtable is declared only as far as its last slot we call.

#include <unknwn.h>
#include <windows.h>

namespace parlowick::platform::win::uia {

// {ff48dba4-60ef-4201-aa87-54103eef594e}
inline constexpr CLSID kClsidCUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {30cbe57d-d9d0-452a-ab13-7ac5ac4825ee}
inline constexpr IID kIidIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {a94cd8b1-0844-4cd6-9d2d-640537ab39e9}
inline constexpr IID kIidValuePattern = {0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};
// {fb377fbe-8ea6-46d5-9c73-6499642d3059}
inline constexpr IID kIidInvokePattern = {0xfb377fbe, 0x8ea6, 0x46d5, {0x9c, 0x73, 0x64, 0x99, 0x64, 0x2d, 0x30, 0x59}};

inline constexpr int kInvokePatternId = 10000;
inline constexpr int kValuePatternId = 10002;

// COM objects end through Release, never through delete: no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IUIAutomationCondition {352ffba8-0973-437c-a61f-f64cafd81df9}: no methods of its own.
struct ICondition : IUnknown {};

// IUIAutomationElement {d22108aa-8ac5-49a5-837b-37bbb3d7591e}
struct IElement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetRuntimeId() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_FindFirst() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_FindAll() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_FindFirstBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_FindAllBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_BuildUpdatedCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetCurrentPropertyValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetCurrentPropertyValueEx() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetCachedPropertyValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetCachedPropertyValueEx() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern_id, REFIID riid, void** pattern) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetCachedPatternAs() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetCurrentPattern() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetCachedPattern() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetCachedParent() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetCachedChildren() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentProcessId() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentLocalizedControlType() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentAcceleratorKey() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentAccessKey() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentHasKeyboardFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentIsKeyboardFocusable() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentAutomationId() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentHelpText() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentCulture() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsControlElement(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentIsContentElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentIsPassword() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentNativeWindowHandle(void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentItemType() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentOrientation() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentFrameworkId() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentIsRequiredForForm() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_CurrentItemStatus() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* value) = 0;
};

// IUIAutomationTreeWalker {4042c624-389c-4afc-a630-9df854a541fc}
struct ITreeWalker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE unused_GetParentElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFirstChildElement(IElement* element, IElement** first) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetLastChildElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNextSiblingElement(IElement* element, IElement** next) = 0;
};

// IUIAutomation {30cbe57d-d9d0-452a-ab13-7ac5ac4825ee}
struct IAutomation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(IElement* a, IElement* b, BOOL* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_CompareRuntimeIds() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(IElement** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(void* window, IElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_ElementFromPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetFocusedElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetRootElementBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_ElementFromHandleBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_ElementFromPointBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_GetFocusedElementBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker(ICondition* condition, ITreeWalker** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_ControlViewWalker() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_ContentViewWalker() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(ITreeWalker** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_get_RawViewCondition() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition(ICondition** condition) = 0;
};

// IUIAutomationValuePattern {a94cd8b1-0844-4cd6-9d2d-640537ab39e9}
struct IValuePattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
};

// IUIAutomationInvokePattern {fb377fbe-8ea6-46d5-9c73-6499642d3059}
struct IInvokePattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

#pragma GCC diagnostic pop

}  // namespace parlowick::platform::win::uia
