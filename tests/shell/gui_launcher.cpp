// A window program that starts another program the way Explorer and the Start menu do: no console
// of its own, no standard streams handed on, no creation flags. With `console` it first opens a
// console of its own, as a prompt's window would be, and reads back what was printed into it.
//   parlowick_gui_launcher <program> <report file> [console]
// It waits for the program's message box, notes what it sees, answers the box and waits for the
// program to end. The report is one "key=value" line each; "screen=" comes last and runs to the end.

#include <windows.h>
// after windows.h
#include <shellapi.h>
#include <tlhelp32.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Box {
  DWORD pid;
  HWND found = nullptr;
};

HWND message_box_of(DWORD pid) {
  Box box{pid};
  EnumWindows(
      +[](HWND hwnd, LPARAM lp) -> BOOL {
        auto* b = reinterpret_cast<Box*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t cls[16] = {};
        GetClassNameW(hwnd, cls, 16);
        if (owner == b->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
          b->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&box));
  return box.found;
}

// Console hosts the system started for the process: one each console it was given.
int console_hosts_of(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == pid && lstrcmpiW(entry.szExeFile, L"conhost.exe") == 0) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// Whether the process is attached to our console.
bool on_our_console(DWORD pid) {
  std::vector<DWORD> ids(64);
  const DWORD n = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
  for (DWORD i = 0; i < n && i < ids.size(); ++i) {
    if (ids[i] == pid) return true;
  }
  return false;
}

// The text of our console's screen: rows as lines, trailing blanks dropped, a full row joined to
// the next (a line the console wrapped).
std::string screen_text() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return "(no screen)";
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::string text;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    std::vector<char> row(static_cast<std::size_t>(info.dwSize.X));
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
      DWORD read = 0;
      if (!ReadConsoleOutputCharacterA(out, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read)) break;
      std::string line(row.data(), read);
      if (line.size() == row.size() && line.back() != ' ') {
        text += line;
        continue;
      }
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + "\n";
    }
  }
  CloseHandle(out);
  return text;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 2;
  const std::wstring program = argv[1];
  std::ofstream report(argv[2], std::ios::binary);
  const bool console = argc > 3 && std::wstring(argv[3]) == L"console";
  // A console from whoever started us would not be a prompt's: ours is new.
  FreeConsole();
  if (console && !AllocConsole()) {
    report << "error=no console of our own\n";
    return 3;
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring command = L"\"" + program + L"\"";
  // Windows gives a window program no part in its starter's console; Wine would share it with the
  // program unless told not to.
  const DWORD flags = console ? DETACHED_PROCESS : 0;
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) {
    report << "error=not started (" << GetLastError() << ")\n";
    return 4;
  }
  HWND box = nullptr;
  for (int i = 0; i < 600 && box == nullptr; ++i) {
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    box = message_box_of(pi.dwProcessId);
  }
  report << "box=" << (box != nullptr ? 1 : 0) << "\n";
  report << "console_hosts=" << console_hosts_of(pi.dwProcessId) << "\n";
  if (console) {
    report << "on_our_console=" << (on_our_console(pi.dwProcessId) ? 1 : 0) << "\n";
  } else {
    // A program with a console lets others attach to it.
    const bool attached = AttachConsole(pi.dwProcessId) != 0;
    report << "has_console=" << (attached ? 1 : 0) << "\n";
    if (attached) FreeConsole();
  }
  if (box != nullptr) {
    if (HWND ok = GetDlgItem(box, IDOK)) {
      PostMessageW(ok, BM_CLICK, 0, 0);
    } else {
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    report << "exit=" << code << "\n";
  } else {
    TerminateProcess(pi.hProcess, 99);
    report << "exit=none\n";
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (console) report << "screen=" << screen_text();
  return 0;
}
