#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "platform/windows/child_job.hpp"
#include "platform/windows/win_error.hpp"
#include "platform/windows/win_folders.hpp"

namespace parlowick::platform {
namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Over our end of a pipe opened for overlapped writes: a write that does not finish in time, or
// that cancel() ends, is cancelled, which a blocking write on an anonymous pipe cannot be.
class OverlappedWriter final : public PipeWriter {
 public:
  explicit OverlappedWriter(Handle h)
      : h_(std::move(h)),
        event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        cancel_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  Status write_all_for(std::string_view bytes, std::chrono::milliseconds limit) override {
    if (!event_.valid() || !cancel_.valid()) return fail(win::last_error_text());
    const bool bounded = limit != kNoTimeLimit;
    const auto deadline = bounded ? std::chrono::steady_clock::now() + limit : std::chrono::steady_clock::time_point{};
    while (!bytes.empty()) {
      if (WaitForSingleObject(cancel_.get(), 0) == WAIT_OBJECT_0) return fail(std::string(kWriteCancelled));
      OVERLAPPED ov{};
      ov.hEvent = event_.get();
      ResetEvent(event_.get());
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(h_.get(), bytes.data(), chunk, nullptr, &ov)) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING) return fail(win::error_text(code));
        DWORD wait_ms = INFINITE;
        if (bounded) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
          wait_ms = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
        }
        HANDLE waits[2] = {event_.get(), cancel_.get()};
        const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, wait_ms);
        if (waited != WAIT_OBJECT_0) {
          const DWORD wait_error = GetLastError();
          // The buffer is ours again only once the cancelled write has completed.
          CancelIoEx(h_.get(), &ov);
          DWORD ignored = 0;
          GetOverlappedResult(h_.get(), &ov, &ignored, TRUE);
          if (waited == WAIT_TIMEOUT) return fail(std::string(kWriteTimedOut));
          if (waited == WAIT_OBJECT_0 + 1) return fail(std::string(kWriteCancelled));
          return fail(win::error_text(wait_error));
        }
      }
      DWORD written = 0;
      if (!GetOverlappedResult(h_.get(), &ov, &written, FALSE)) return fail(win::last_error_text());
      if (written == 0) return fail("failed to write whole buffer");
      bytes.remove_prefix(written);
    }
    return ok();
  }
  void cancel() override { SetEvent(cancel_.get()); }

 private:
  Handle h_;
  Handle event_, cancel_;
};

// Over our end of a pipe opened for overlapped reads: a read waits for its data or for cancel(),
// so a descendant of the child that still holds the pipe cannot hold the reader.
class OverlappedReader final : public PipeReader {
 public:
  explicit OverlappedReader(Handle h)
      : h_(std::move(h)),
        event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        cancel_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    if (!event_.valid() || !cancel_.valid()) return fail(win::last_error_text());
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    for (;;) {
      if (WaitForSingleObject(cancel_.get(), 0) == WAIT_OBJECT_0) return std::size_t{0};
      OVERLAPPED ov{};
      ov.hEvent = event_.get();
      ResetEvent(event_.get());
      DWORD got = 0;
      if (!ReadFile(h_.get(), buffer.data(), want, nullptr, &ov)) {
        const DWORD code = GetLastError();
        if (is_end(code)) return std::size_t{0};
        if (code != ERROR_IO_PENDING) return fail(win::error_text(code));
        HANDLE waits[2] = {event_.get(), cancel_.get()};
        const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (waited != WAIT_OBJECT_0) {
          const DWORD wait_error = GetLastError();
          // The buffer is ours again only once the cancelled read has completed.
          CancelIoEx(h_.get(), &ov);
          GetOverlappedResult(h_.get(), &ov, &got, TRUE);
          if (waited == WAIT_OBJECT_0 + 1) return std::size_t{0};
          return fail(win::error_text(wait_error));
        }
      }
      if (!GetOverlappedResult(h_.get(), &ov, &got, FALSE)) {
        const DWORD code = GetLastError();
        if (is_end(code)) return std::size_t{0};
        return fail(win::error_text(code));
      }
      if (got > 0) return static_cast<std::size_t>(got);
      // A write of no bytes: the end shows as a broken pipe, not as an empty read.
    }
  }
  void cancel() override { SetEvent(cancel_.get()); }

 private:
  // Every writer has closed its end.
  static bool is_end(DWORD code) { return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED; }

  Handle h_;
  Handle event_, cancel_;
};

// A job object of one child, which its descendants join: kill() ends them together. Should this
// program end without letting the child go, the system ends the job with it.
Result<Handle> make_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return fail(win::last_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
    return fail(win::last_error_text());
  }
  return job;
}

}  // namespace

namespace win {

bool let_job_go(HANDLE job, SetJobInformation set) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (!set(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    // Closing is still harmless when nothing runs in the job any more; when that cannot be told,
    // the handle stays.
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr) ||
        accounting.ActiveProcesses != 0) {
      return false;
    }
  }
  CloseHandle(job);
  return true;
}

}  // namespace win

namespace {

class WinChild final : public Child {
 public:
  WinChild(PROCESS_INFORMATION pi, Handle job, Handle in, Handle out, Handle err)
      : process_(pi.hProcess),
        thread_(pi.hThread),
        pid_(pi.dwProcessId),
        job_(std::move(job)),
        in_(std::move(in)),
        out_(std::move(out)),
        err_(std::move(err)) {}

  ~WinChild() override {
    // Let go, the child and its job live on (see let_job_go).
    if (job_.valid()) (void)win::let_job_go(job_.release());
  }

  std::uint64_t id() const override { return pid_; }
  std::unique_ptr<PipeWriter> take_stdin() override {
    if (!in_.valid()) return nullptr;
    return std::make_unique<OverlappedWriter>(std::move(in_));
  }
  std::unique_ptr<PipeReader> take_stdout() override {
    if (!out_.valid()) return nullptr;
    return std::make_unique<OverlappedReader>(std::move(out_));
  }
  std::unique_ptr<PipeReader> take_stderr() override {
    if (!err_.valid()) return nullptr;
    return std::make_unique<OverlappedReader>(std::move(err_));
  }

  Result<std::optional<int>> try_wait() override { return wait_ms(0); }
  Result<std::optional<int>> wait_for(std::chrono::milliseconds limit) override {
    const auto ms = limit.count() <= 0 ? 0 : std::min<long long>(limit.count(), INFINITE - 1);
    return wait_ms(static_cast<DWORD>(ms));
  }
  Result<int> wait() override {
    auto r = wait_ms(INFINITE);
    if (!r.ok()) return Failure{r.error()};
    return r.value().value_or(-1);
  }

  Status kill() override {
    // Ends what is left of the job also after the child itself has ended; the child's own exit
    // code stays as it was.
    if (!TerminateJobObject(job_.get(), 1)) return fail(win::last_error_text());
    return ok();
  }

 private:
  Result<std::optional<int>> wait_ms(DWORD ms) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return std::optional<int>(code_);
    }
    const DWORD r = WaitForSingleObject(process_.get(), ms);
    if (r == WAIT_TIMEOUT) return std::optional<int>{};
    if (r != WAIT_OBJECT_0) return fail(win::last_error_text());
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return fail(win::last_error_text());
    std::lock_guard lock(mutex_);
    ended_ = true;
    code_ = static_cast<int>(code);
    return std::optional<int>(code_);
  }

  Handle process_, thread_;
  DWORD pid_;
  Handle job_;
  Handle in_, out_, err_;
  std::mutex mutex_;
  bool ended_ = false;
  int code_ = -1;
};

// One argument quoted by the rules the C runtime uses to split a command line.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += arg[i];
    }
  }
  line += L'"';
}

struct PipePair {
  Handle read, write;
};

// A pipe whose end on our side takes overlapped reads or writes, which can be cancelled; the child's
// end is an ordinary blocking handle. Anonymous pipes cannot do this, so it is a named pipe of one
// instance, connected at once by our own open of the child's end.
Result<PipePair> make_pipe(bool child_reads) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\parlowick-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
  const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  // Not inheritable: only the child's own end is made inheritable, and only for its start.
  HANDLE ours = CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr);
  if (ours == INVALID_HANDLE_VALUE) return fail(win::last_error_text());
  Handle our_end(ours);
  const DWORD access = child_reads ? GENERIC_READ : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  HANDLE theirs = CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (theirs == INVALID_HANDLE_VALUE) return fail(win::last_error_text());
  if (child_reads) return PipePair{Handle(theirs), std::move(our_end)};
  return PipePair{std::move(our_end), Handle(theirs)};
}

Result<Handle> open_null(bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win::last_error_text());
  return Handle(h);
}

// Starting children one at a time keeps each child's inheritable handles out of the others,
// also where the explicit handle list is not honoured.
std::mutex& start_mutex() {
  static std::mutex m;
  return m;
}

class WinProcesses final : public Processes {
 public:
  Result<std::unique_ptr<Child>> start(const ProcessOptions& options) override {
    std::lock_guard serial(start_mutex());
    PipePair in, out, err;
    Handle child_in, child_out, child_err;
    const auto wire = [&](Stdio mode, PipePair& pair, Handle& child_end, bool child_reads) -> Status {
      if (mode == Stdio::Null) {
        auto n = open_null(child_reads);
        if (!n.ok()) return Failure{n.error()};
        child_end = std::move(n).value();
        return ok();
      }
      auto p = make_pipe(child_reads);
      if (!p.ok()) return Failure{p.error()};
      pair = std::move(p).value();
      child_end = std::move(child_reads ? pair.read : pair.write);
      if (!SetHandleInformation(child_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return fail(win::last_error_text());
      }
      return ok();
    };
    if (auto s = wire(options.stdin_mode, in, child_in, true); !s.ok()) return Failure{s.error()};
    if (auto s = wire(options.stdout_mode, out, child_out, false); !s.ok()) return Failure{s.error()};
    if (auto s = wire(options.stderr_mode, err, child_err, false); !s.ok()) return Failure{s.error()};

    HANDLE inherit[3] = {child_in.get(), child_out.get(), child_err.get()};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return fail(win::last_error_text());
    struct AttrCleanup {
      LPPROC_THREAD_ATTRIBUTE_LIST a;
      ~AttrCleanup() { DeleteProcThreadAttributeList(a); }
    } attr_cleanup{attrs};
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                   nullptr)) {
      return fail(win::last_error_text());
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_in.get();
    si.StartupInfo.hStdOutput = child_out.get();
    si.StartupInfo.hStdError = child_err.get();
    si.lpAttributeList = attrs;

    const std::wstring program = options.program.wstring();
    std::wstring line;
    append_quoted(line, program);
    for (const auto& a : options.args) {
      line += L' ';
      append_quoted(line, win::widen(a));
    }
    std::vector<wchar_t> mutable_line(line.begin(), line.end());
    mutable_line.push_back(L'\0');
    std::wstring cwd;
    if (options.working_dir) cwd = options.working_dir->wstring();

    auto job = make_job();
    if (!job.ok()) return Failure{job.error()};

    // Our children speak only through the pipes given here, so they get no console at all: a hidden
    // one costs a console host per child, and under Wine a child killed while that host was still
    // being set up left its output pipe open for ever. It starts suspended, so that it is in its
    // job before it can start anything of its own.
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE,
                        DETACHED_PROCESS | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, options.working_dir ? cwd.c_str() : nullptr, &si.StartupInfo, &pi)) {
      return fail(win::last_error_text());
    }
    if (!AssignProcessToJobObject(job.value().get(), pi.hProcess) || ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
      const std::string error = win::last_error_text();
      TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      return fail(error);
    }
    return std::unique_ptr<Child>(std::make_unique<WinChild>(pi, std::move(job).value(), std::move(in.write),
                                                             std::move(out.read), std::move(err.read)));
  }
};

class WinNewFile final : public NewFile {
 public:
  explicit WinNewFile(HANDLE h) : h_(h) {}
  ~WinNewFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  WinNewFile(const WinNewFile&) = delete;
  WinNewFile& operator=(const WinNewFile&) = delete;
  bool write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty() && error_.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD n = 0;
      if (!WriteFile(h_, bytes.data(), chunk, &n, nullptr)) {
        error_ = win::last_error_text();
        break;
      }
      bytes = bytes.subspan(n);
    }
    return error_.empty();
  }
  Status close() override {
    if (h_ != INVALID_HANDLE_VALUE) {
      if (!CloseHandle(h_) && error_.empty()) error_ = win::last_error_text();
      h_ = INVALID_HANDLE_VALUE;
    }
    if (!error_.empty()) return fail(error_);
    return ok();
  }

 private:
  HANDLE h_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Processes> make_processes() { return std::make_unique<WinProcesses>(); }

Result<std::filesystem::path> make_private_dir(const std::filesystem::path& dir) {
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(win::last_error_text());
  }
  // The folder itself is not followed anywhere else: a junction or link in its place is refused.
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(win::last_error_text());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail("The folder " + win::narrow(dir.native()) + " is not private to this user.");
  }
  return dir;
}

Result<std::unique_ptr<NewFile>> create_new_file(const std::filesystem::path& path, bool /*executable*/) {
  // DeleteFileW removes a link itself, never its target.
  if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return fail(win::last_error_text());
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win::last_error_text());
  return std::unique_ptr<NewFile>(std::make_unique<WinNewFile>(h));
}

Result<std::filesystem::path> private_temp_dir() {
  // The user's own temporary folder is private to the user on Windows; the Windows folder's Temp,
  // which Windows may answer instead, is every user's.
  if (auto dir = win::user_temp_folder()) return *dir;
  if (auto dir = win::local_temp_folder()) return make_private_dir(*dir);
  return fail("The folder " + win::narrow(temp_dir().native()) + " is not private to this user.");
}

}  // namespace parlowick::platform
