#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/http.hpp"
#include "platform/windows/win_error.hpp"
#include "platform/windows/winhttp_session.hpp"

namespace parlowick::platform {
namespace {

// WSAETIMEDOUT: Wine's WinHTTP passes the socket's own time-out through.
constexpr DWORD kSocketTimedOut = 10060;

std::string winhttp_error_text(DWORD code) {
  if (code >= 12000 && code < 12200) {
    wchar_t* buffer = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? win::narrow(std::wstring_view(buffer, n)) : std::string("WinHTTP error");
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text + " (os error " + std::to_string(code) + ")";
  }
  return win::error_text(code);
}

// WinHTTP's own time-outs read as the same failure as our deadline.
std::string failure_text(DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut) {
    return std::string(kHttpTimedOut) + ": " + winhttp_error_text(code);
  }
  return winhttp_error_text(code);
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

int to_ms(std::chrono::milliseconds d) { return static_cast<int>(std::clamp<long long>(d.count(), 1, 0x7fffffff)); }

// One request's asynchronous operations as its status callback reports them. WinHTTP holds a
// reference until it sends HANDLE_CLOSING, so a completion that comes after we gave up at the
// deadline (Wine finishes a pending read before it lets go) still lands in live memory, and
// so does the read buffer.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 1024);
  std::atomic<int> refs{1};

  void release() {
    if (refs.fetch_sub(1) == 1) delete this;
  }
};

struct PendingRef {
  Pending* p;
  explicit PendingRef(Pending* v) : p(v) {}
  PendingRef(const PendingRef&) = delete;
  PendingRef& operator=(const PendingRef&) = delete;
  ~PendingRef() { p->release(); }
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* p = reinterpret_cast<Pending*>(context);
  if (p == nullptr) return;  // the session and the connection carry no context
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    p->release();
    return;
  }
  std::lock_guard lock(p->mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      p->bytes = *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      DWORD error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      p->error = error != 0 ? error : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    }
    default:
      return;
  }
  p->done = true;
  p->changed.notify_all();
}

struct Step {
  DWORD error = 0;
  DWORD bytes = 0;
  bool late = false;  // the deadline came first
  bool ok() const { return error == 0 && !late; }
};

// Starts one operation and waits for its completion, at most until the deadline. A step never
// starts without time left, and one that completes after the deadline is the time-out: its data
// would otherwise lead straight into the next step, and a trickling server could go on for ever.
template <class Start>
Step run_step(HINTERNET request, Pending& p, std::chrono::steady_clock::time_point deadline,
              std::chrono::milliseconds connect_limit, Start start) {
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
  if (left.count() <= 0) return {0, 0, true};
  // Wine may run an "asynchronous" read on the calling thread when data is buffered, blocking on
  // the socket with the receive time-out: keep that within the deadline too. (0 would mean no
  // time-out at all; to_ms gives at least 1.) Set on the request, the time-outs also reach its open
  // connection at once, not only its next response: a read that finishes a chunk of a chunked body
  // goes on to wait there for the next chunk's size.
  const int limit = to_ms(left);
  WinHttpSetTimeouts(request, limit, to_ms(std::min(connect_limit, left)), limit, limit);
  DWORD response_limit = static_cast<DWORD>(limit);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_limit, sizeof response_limit);
  {
    std::lock_guard lock(p.mutex);
    p.done = false;
    p.error = 0;
    p.bytes = 0;
  }
  if (!start()) {
    DWORD error = GetLastError();
    return {error, 0, steady_clock::now() >= deadline};
  }
  std::unique_lock lock(p.mutex);
  // wait_until reports the completion even when it was observed only after the deadline.
  if (!p.changed.wait_until(lock, deadline, [&] { return p.done; }) || steady_clock::now() >= deadline) {
    return {0, 0, true};
  }
  return {p.error, p.bytes, false};
}

// WinHTTP's time-outs bound each operation, not the request, so a server that trickles bytes
// would hold a synchronous request far beyond its limit. Here every operation is asynchronous
// and waited for until the deadline; a request that outlives it is closed, which cancels what
// is still pending. Only this thread ever uses or closes the handles.
class WinHttp final : public Http {
 public:
  Result<HttpEnd> exchange(const url::Url& target, const HttpOptions& options,
                           std::chrono::steady_clock::time_point deadline, const OnHead& on_head,
                           const OnChunk& on_chunk) override {
    using namespace std::chrono;
    auto remaining = [&] { return duration_cast<milliseconds>(deadline - steady_clock::now()); };
    if (remaining().count() <= 0) return fail(std::string(kHttpTimedOut));
    if (options.ca_file) return fail("a custom certificate authority file is not supported here");

    Handle session(win::open_winhttp_session(win::widen(options.user_agent)).handle);
    if (!session.h) return fail(win::last_error_text());
    const auto connect_limit = std::min(options.connect_timeout, remaining());
    int total = to_ms(remaining());
    WinHttpSetTimeouts(session.h, total, to_ms(connect_limit), total, total);
    // Set on the session, the callback is inherited by the connection and the request.
    if (WinHttpSetStatusCallback(session.h, on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return fail(winhttp_error_text(GetLastError()));
    }

    // Host, port and path all come from our parsed URL: WinHTTP never reads the address text.
    Handle connection(WinHttpConnect(session.h, win::widen(target.connect_host()).c_str(),
                                     static_cast<INTERNET_PORT>(target.effective_port()), 0));
    if (!connection.h) return fail(win::last_error_text());
    // The target is already percent-encoded by our parser: WinHTTP must send it as it is.
    DWORD flags = (target.scheme == "https" ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                  WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    Handle request(WinHttpOpenRequest(connection.h, L"GET", win::widen(target.request_target()).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request.h) return fail(win::last_error_text());
    PendingRef pending(new Pending);
    auto context = reinterpret_cast<DWORD_PTR>(pending.p);
    pending.p->refs.fetch_add(1);  // the request's, given back with HANDLE_CLOSING
    if (!WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      DWORD error = GetLastError();
      pending.p->release();
      return fail(winhttp_error_text(error));
    }
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

    // WinHTTP's connect time-out above bounds the connection; the deadline bounds every step.
    // (Wine reports the request sent only once the response arrives, so sending cannot be held
    // to the connect limit here.)
    auto failed = [&](const Step& step) -> Result<HttpEnd> {
      if (step.late) {
        return fail(std::string(kHttpTimedOut) + ": the request took longer than its limit of " +
                    std::to_string(options.total_timeout.count()) + " ms");
      }
      return fail(failure_text(step.error));
    };
    auto sent = run_step(request.h, *pending.p, deadline, options.connect_timeout, [&] {
      return WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context);
    });
    if (!sent.ok()) return failed(sent);
    auto received = run_step(request.h, *pending.p, deadline, options.connect_timeout,
                             [&] { return WinHttpReceiveResponse(request.h, nullptr); });
    if (!received.ok()) return failed(received);

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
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

    // Wine's read does not return with what it has: it fills the whole buffer, on the calling
    // thread when some data is already buffered, so a trickling server would hold it for as long as
    // it likes. Asking what is available first and reading just that never waits on the server for
    // data (only a read that ends a chunk goes on to the next chunk's size, held by the time-outs
    // that run_step sets).
    auto& buffer = pending.p->buffer;
    for (;;) {
      auto available = run_step(request.h, *pending.p, deadline, options.connect_timeout,
                                [&] { return WinHttpQueryDataAvailable(request.h, nullptr); });
      if (!available.ok()) return failed(available);
      if (available.bytes == 0) return HttpEnd::Complete;
      const auto wanted = static_cast<DWORD>(std::min<std::size_t>(available.bytes, buffer.size()));
      auto read = run_step(request.h, *pending.p, deadline, options.connect_timeout,
                           [&] { return WinHttpReadData(request.h, buffer.data(), wanted, nullptr); });
      if (!read.ok()) return failed(read);
      if (read.bytes == 0) return HttpEnd::Complete;
      if (!on_chunk(std::span<const std::uint8_t>(buffer.data(), read.bytes))) return HttpEnd::Stopped;
    }
  }
};

}  // namespace

namespace win {

WinHttpSession open_winhttp_session(const std::wstring& agent, WinHttpOpenFunction open) {
  HINTERNET h = open(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                     WINHTTP_FLAG_ASYNC);
  if (h) return {h, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY};
  // Systems before Windows 8.1 refuse the access type (ERROR_INVALID_PARAMETER).
  h = open(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
           WINHTTP_FLAG_ASYNC);
  return {h, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY};
}

}  // namespace win

std::unique_ptr<Http> make_http() { return std::make_unique<WinHttp>(); }

}  // namespace parlowick::platform
