#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <vector>

#include "platform/http.hpp"
#include "platform/windows/win_error.hpp"

namespace parlowick::platform {
namespace {

std::string winhttp_error_text(DWORD code) {
  if (code >= 12000 && code < 12200) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? win::narrow(std::wstring_view(buffer, n)) : std::string("WinHTTP error");
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text + " (os error " + std::to_string(code) + ")";
  }
  return win::error_text(code);
}

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

int to_ms(std::chrono::milliseconds d) {
  return static_cast<int>(std::clamp<long long>(d.count(), 1, 0x7fffffff));
}

class WinHttp final : public Http {
 public:
  Result<HttpEnd> exchange(const url::Url& target, const HttpOptions& options,
                           std::chrono::steady_clock::time_point deadline, const OnHead& on_head,
                           const OnChunk& on_chunk) override {
    using namespace std::chrono;
    auto remaining = [&] { return duration_cast<milliseconds>(deadline - steady_clock::now()); };
    if (remaining().count() <= 0) return fail("the request timed out");
    if (options.ca_file) return fail("a custom certificate authority file is not supported here");

    Handle session(WinHttpOpen(win::widen(options.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h) return fail(win::last_error_text());
    int total = to_ms(remaining());
    WinHttpSetTimeouts(session.h, total, to_ms(std::min(options.connect_timeout, remaining())), total, total);

    // Host, port and path all come from our parsed URL: WinHTTP never reads the address text.
    Handle connection(WinHttpConnect(session.h, win::widen(target.connect_host()).c_str(),
                                     static_cast<INTERNET_PORT>(target.effective_port()), 0));
    if (!connection.h) return fail(win::last_error_text());
    // The target is already percent-encoded by our parser: WinHTTP must send it as it is.
    DWORD flags = (target.scheme == "https" ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    Handle request(WinHttpOpenRequest(connection.h, L"GET", win::widen(target.request_target()).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request.h) return fail(win::last_error_text());
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
      return fail(winhttp_error_text(GetLastError()));
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(winhttp_error_text(GetLastError()));
    }
    HttpHead head{static_cast<int>(status), std::nullopt};
    DWORD length = 0;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &length,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && length > 0) {
      std::wstring location(length / sizeof(wchar_t), L'\0');
      if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(), &length,
                              WINHTTP_NO_HEADER_INDEX)) {
        location.resize(length / sizeof(wchar_t));
        head.location = win::narrow(location);
      }
    }
    if (!on_head(head)) return HttpEnd::Stopped;

    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
      if (remaining().count() <= 0) return fail("the request timed out");
      DWORD got = 0;
      if (!WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
        return fail(winhttp_error_text(GetLastError()));
      }
      if (got == 0) return HttpEnd::Complete;
      if (!on_chunk(std::span<const std::uint8_t>(buffer.data(), got))) return HttpEnd::Stopped;
    }
  }
};

}  // namespace

std::unique_ptr<Http> make_http() { return std::make_unique<WinHttp>(); }

}  // namespace parlowick::platform
