/* Keeps Wine's desktop process alive for a whole test session.
   Wine closes the desktop a second after the last program using it exits and starts it again for the
   next one, from inside that test, where it would inherit the test's output pipes. This program
   attaches to the desktop, reports that it is up by creating the file named by its first argument,
   and waits until the session stops the prefix's server, or for the number of seconds given as the
   second argument. It shows no window. */
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  GetDesktopWindow();
  if (argc > 1) {
    HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  }
  Sleep(argc > 2 ? (DWORD)strtoul(argv[2], NULL, 10) * 1000u : INFINITE);
  return 0;
}
