// The files of a drop from another client, read from real files the way the bar's window reads them.
#include "shell/gtk/dropped_file_reader.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace parlowick::shell {
namespace {

namespace fs = std::filesystem;

class DroppedFileReader : public ::testing::Test {
 protected:
  DroppedFileReader() {
    gchar* made = g_dir_make_tmp("parlowick-drop-XXXXXX", nullptr);
    folder_ = made;
    g_free(made);
  }
  ~DroppedFileReader() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return folder_ / name;
  }
  static std::string uri(const fs::path& path) {
    gchar* text = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = text;
    g_free(text);
    return out;
  }
  fs::path folder_;
};

TEST_F(DroppedFileReader, ReadsRegularFilesWithinTheLimit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.md", "# Notes\n"}, {"page.html", "<p>Hi</p>"}, {"two words.txt", "x"}, {"empty.txt", ""}};
  for (const auto& [name, bytes] : cases) {
    const DroppedFile file = read_dropped_uri(uri(write(name, bytes)), 16);
    EXPECT_EQ(file.name, name);
    EXPECT_EQ(file.size, bytes.size()) << name;
    ASSERT_TRUE(file.bytes.has_value()) << name;
    EXPECT_EQ(std::string(file.bytes->begin(), file.bytes->end()), bytes);
  }
  EXPECT_EQ(read_dropped_uri(uri(folder_ / "notes.md")).type, "text/markdown");
  EXPECT_EQ(read_dropped_uri(uri(folder_ / "page.html")).type, "text/html");
}

TEST_F(DroppedFileReader, RefusesAnythingElseUnread) {
  write("big.txt", std::string(17, 'a'));
  fs::create_directory(folder_ / "folder.txt");
  ASSERT_EQ(::mkfifo((folder_ / "pipe.txt").c_str(), 0600), 0);  // opening it must not wait for a writer
  write("secret.txt", "no");
  fs::permissions(folder_ / "secret.txt", fs::perms::none);
  struct Case {
    std::string uri;
    std::string name;
    std::uint64_t size;
  };
  const std::vector<Case> cases = {
      {uri(folder_ / "big.txt"), "big.txt", 17},
      {uri(folder_ / "folder.txt"), "folder.txt", 0},
      {uri(folder_ / "pipe.txt"), "pipe.txt", 0},
      {uri(folder_ / "missing.txt"), "missing.txt", 0},
      {"file://elsewhere.example/shared/remote%20notes.txt", "remote notes.txt", 0},
      {"file:not a uri", "not a uri", 0},
  };
  for (const auto& c : cases) {
    const DroppedFile file = read_dropped_uri(c.uri, 16);
    EXPECT_EQ(file.name, c.name) << c.uri;
    EXPECT_EQ(file.size, c.size) << c.uri;
    EXPECT_FALSE(file.bytes.has_value()) << c.uri;
  }
  // Unless the tests run with the rights to read anything.
  if (::geteuid() != 0) {
    EXPECT_FALSE(read_dropped_uri(uri(folder_ / "secret.txt"), 16).bytes.has_value());
  }
}

TEST(FileUris, AreTheFileSchemeOnly) {
  EXPECT_TRUE(is_file_uri("file:///tmp/a.txt"));
  EXPECT_TRUE(is_file_uri("FILE:///tmp/a.txt"));
  EXPECT_FALSE(is_file_uri("https://example.com/a.txt"));
  EXPECT_FALSE(is_file_uri("/tmp/a.txt"));
}

}  // namespace
}  // namespace parlowick::shell
