// A small child program for the process tests: what it does comes from its arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cat") {  // standard input to standard output until its end
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
      std::fwrite(buffer, 1, n, stdout);
      std::fflush(stdout);
    }
    return 0;
  }
  if (mode == "stderr" && argc > 3) {  // a text on standard error, then the exit code
    std::fputs(argv[2], stderr);
    return std::atoi(argv[3]);
  }
  if (mode == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "cwd") {
    std::fputs(std::filesystem::current_path().string().c_str(), stdout);
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
  }
  if (mode == "flood") {  // more than a pipe holds, to a reader that may be gone
    std::string line(1 << 16, 'x');
    for (int i = 0; i < 64; ++i) {
      if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 3;
    }
    return 0;
  }
  return 2;
}
