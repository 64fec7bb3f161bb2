#include "util/bounded_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace parlowick {
namespace {

namespace fs = std::filesystem;

class BoundedLogTest : public testing::Test {
 protected:
  BoundedLogTest() {
    static std::atomic<int> n{0};
    folder_ = fs::temp_directory_path() /
              ("parlowick-bounded-log-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
               "-" + std::to_string(n++));
    fs::create_directories(folder_);
  }
  ~BoundedLogTest() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path file() const { return folder_ / "parlowick.log"; }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  // Whatever is in the folder besides the log (a file written aside and left behind).
  std::vector<std::string> strays() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path() != file()) found.push_back(entry.path().filename().string());
    }
    return found;
  }

  fs::path folder_;
};

// Line after line: the file never passes the limit and always holds the newest lines, whole and
// in order, with nothing of an older line cut in half at its start.
TEST_F(BoundedLogTest, KeepsTheNewestWholeLinesWithinTheLimit) {
  constexpr std::size_t kLimit = 1000;
  BoundedLog log(file(), kLimit);
  std::vector<std::string> lines;
  bool trimmed = false;
  for (int i = 0; i < 400; ++i) {
    lines.push_back("line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i * 7 % 60), 'x') + "\n");
    log.append(lines.back());
    const std::string text = read();
    ASSERT_LE(text.size(), kLimit) << "after line " << i;
    // The text is exactly the last few lines written.
    std::string tail;
    std::size_t k = lines.size();
    while (k > 0 && tail.size() < text.size()) tail = lines[--k] + tail;
    ASSERT_EQ(text, tail) << "after line " << i;
    if (k > 0) trimmed = true;
  }
  EXPECT_TRUE(trimmed);
  // Cut down to about half, not to the last line alone.
  EXPECT_GE(read().size(), kLimit / 2 - 70);
  EXPECT_TRUE(strays().empty());
}

// What is already there, or comes in one piece, larger than the limit.
TEST_F(BoundedLogTest, CutsLargeFilesAndChunksAtALineOrCharacterStart) {
  constexpr std::size_t kLimit = 1024;
  std::string many_lines;
  for (int i = 0; i < 300; ++i) many_lines += "earlier " + std::to_string(i) + "\n";
  const std::string one_long_line = std::string(3 * kLimit, 'o') + "\n";
  std::string wide_text;  // three bytes a character, no line break
  while (wide_text.size() < 3 * kLimit) wide_text += "\xe2\x80\x94";
  struct Case {
    const char* name;
    std::string before;   // the file as an earlier run left it
    std::string written;  // one append
    std::string expected_end;
  };
  const Case cases[] = {
      {"an oversized file from an earlier run", many_lines, "newest\n", "earlier 299\nnewest\n"},
      {"an oversized file of one line", one_long_line, "newest\n", "newest\n"},
      {"one chunk of many lines", "", many_lines, "earlier 299\n"},
      {"one chunk of many characters and no line", "", wide_text, "\xe2\x80\x94"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.before);
    BoundedLog log(file(), kLimit);
    log.append(c.written);
    const std::string text = read();
    EXPECT_LE(text.size(), kLimit);
    EXPECT_GT(text.size(), 0u);
    EXPECT_TRUE(text.ends_with(c.expected_end)) << text;
    // It starts where a line or a character starts.
    const std::string whole = c.before + c.written;
    ASSERT_TRUE(whole.ends_with(text));
    const std::size_t at = whole.size() - text.size();
    if (at > 0) {
      const bool line_start = whole[at - 1] == '\n';
      const bool char_start = (static_cast<unsigned char>(whole[at]) & 0xC0) != 0x80;
      EXPECT_TRUE(line_start || (whole.find('\n', at) == std::string::npos && char_start)) << text.substr(0, 40);
    }
    if (c.before == one_long_line) {
      EXPECT_EQ(text, "newest\n") << "a piece of the old line was kept";
    }
  }
  EXPECT_TRUE(strays().empty());
}

// Lines from many threads at once: each one lands whole, and the bound holds.
TEST_F(BoundedLogTest, LinesFromManyThreadsLandWhole) {
  constexpr std::size_t kLimit = 4096;
  BoundedLog log(file(), kLimit);
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i)
        log.append("thread " + std::to_string(t) + " line " + std::to_string(i) + " end\n");
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = read();
  EXPECT_LE(text.size(), kLimit);
  std::istringstream in(text);
  std::string line;
  int count = 0;
  std::vector<int> last(kThreads, -1);
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    char end[4] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %3s", &t, &i, end), 3) << line;
    ASSERT_EQ(std::string(end), "end") << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_GT(i, last[static_cast<std::size_t>(t)]) << "out of order: " << line;
    last[static_cast<std::size_t>(t)] = i;
    ++count;
  }
  EXPECT_GT(count, 0);
  EXPECT_TRUE(text.ends_with("end\n"));
  EXPECT_TRUE(strays().empty());
}

}  // namespace
}  // namespace parlowick
