#include "platform/windows/error_log_windows.hpp"

#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/system.hpp"
#include "util/bounded_log.hpp"

namespace parlowick::platform {
namespace win {
namespace {

struct Sink {
  explicit Sink(const std::filesystem::path& file) : log(file) {}
  BoundedLog log;
  HANDLE read_end = nullptr;
  // Where the standard error went before: a file or pipe the starting program handed us.
  HANDLE before = nullptr;
  // Else the program that started us, held open so that its id is not given to another process;
  // its console, if it has one, gets the text too.
  HANDLE parent = nullptr;
  HANDLE done = nullptr;  // set when the reader has passed on everything
};

std::atomic<Sink*> installed{nullptr};

void write_all(HANDLE to, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// Attached only for the moment of writing: a program attached to a console is ended when that
// console closes or hears Ctrl+C, and the bar must not go with the prompt it was started from.
void write_to_parent_console(const Sink& sink, std::string_view bytes) {
  if (sink.parent == nullptr || WaitForSingleObject(sink.parent, 0) != WAIT_TIMEOUT) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    write_all(out, bytes);
    CloseHandle(out);
  }
  FreeConsole();
}

DWORD WINAPI pass_on(void* param) {
  auto& sink = *static_cast<Sink*>(param);
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(sink.read_end, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    const std::string_view bytes(buffer, n);
    sink.log.append(bytes);
    if (sink.before != nullptr) {
      write_all(sink.before, bytes);
    } else {
      write_to_parent_console(sink, bytes);
    }
  }
  SetEvent(sink.done);
  return 0;
}

// The standard error the starting program handed us (a file, a pipe, or a console we are on), as
// a handle of our own; none when there is none (a window program started from Explorer or a
// prompt gets none) or it is the null device.
HANDLE handed_standard_error() {
  const HANDLE handed = GetStdHandle(STD_ERROR_HANDLE);
  if (handed == nullptr || handed == INVALID_HANDLE_VALUE) return nullptr;
  const DWORD type = GetFileType(handed);
  DWORD mode = 0;
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE && !(type == FILE_TYPE_CHAR && GetConsoleMode(handed, &mode))) {
    return nullptr;
  }
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handed, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return own;
}

FILETIME creation_time(HANDLE process) {
  FILETIME created{}, ended{}, kernel{}, user{};
  GetProcessTimes(process, &created, &ended, &kernel, &user);
  return created;
}

// The program that started us, if it still runs (a process with its id made after us is another).
HANDLE starting_program() {
  const DWORD self = GetCurrentProcessId();
  DWORD parent_id = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent_id = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  if (parent_id == 0) return nullptr;
  HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_id);
  if (parent == nullptr) return nullptr;
  const FILETIME theirs = creation_time(parent), ours = creation_time(GetCurrentProcess());
  if (CompareFileTime(&theirs, &ours) > 0) {
    CloseHandle(parent);
    return nullptr;
  }
  return parent;
}

// Points the C runtime's stderr, file descriptor 2 and the process's standard error at `handle`
// (taken over).
bool point_standard_error_at(HANDLE handle) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
  if (fd < 0) {
    CloseHandle(handle);
    return false;
  }
  std::fflush(stderr);
  // A window program started with no standard error has a stderr stream on no descriptor at all
  // (-2): give it one first. msvcrt keeps the descriptor in the stream, and its freopen refuses a
  // stream with none.
  if (_fileno(stderr) < 0) {
#ifdef _UCRT
    if (std::freopen("NUL", "w", stderr) == nullptr) {
      _close(fd);
      return false;
    }
#else
    stderr->_file = 2;
#endif
  }
  const int stream = _fileno(stderr);
  bool pointed = _dup2(fd, stream) == 0;
  if (pointed && stream != 2) pointed = _dup2(fd, 2) == 0;
  _close(fd);
  if (!pointed) return false;
  const auto now = reinterpret_cast<HANDLE>(_get_osfhandle(2));
  // The C runtime's copy is inheritable: no child may hold the pipe open after we let go of it.
  SetHandleInformation(now, HANDLE_FLAG_INHERIT, 0);
  SetStdHandle(STD_ERROR_HANDLE, now);
  return true;
}

void finish_at_exit() { flush_error_output(); }

}  // namespace

void keep_error_log(const std::filesystem::path& file) {
  if (installed.load() != nullptr) return;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto* sink = new Sink(file);
  sink->before = handed_standard_error();
  if (sink->before == nullptr) sink->parent = starting_program();
  HANDLE write_end = nullptr;
  sink->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (sink->done == nullptr || !CreatePipe(&sink->read_end, &write_end, nullptr, 64 * 1024)) {
    if (sink->done) CloseHandle(sink->done);
    if (sink->before) CloseHandle(sink->before);
    if (sink->parent) CloseHandle(sink->parent);
    delete sink;
    return;
  }
  HANDLE reader = CreateThread(nullptr, 0, pass_on, sink, 0, nullptr);
  if (reader == nullptr) {
    CloseHandle(write_end);
    CloseHandle(sink->read_end);
    CloseHandle(sink->done);
    if (sink->before) CloseHandle(sink->before);
    if (sink->parent) CloseHandle(sink->parent);
    delete sink;
    return;
  }
  CloseHandle(reader);
  // The sink lives until the process ends: the reader may still be passing text on then.
  if (!point_standard_error_at(write_end)) return;
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  installed.store(sink);
  std::atexit(finish_at_exit);
}

}  // namespace win

void flush_error_output() {
  std::fflush(stderr);
  win::Sink* sink = win::installed.exchange(nullptr);
  if (sink == nullptr) return;
  // The null device in the pipe's place closes its last write end: the reader passes on what is
  // left in it and stops.
  HANDLE null =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE || !win::point_standard_error_at(null)) return;
  WaitForSingleObject(sink->done, 2000);
}

}  // namespace parlowick::platform
