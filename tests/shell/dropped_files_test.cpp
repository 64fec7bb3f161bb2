#include "shell/dropped_files.hpp"

#include <gtest/gtest.h>

namespace parlowick::shell {
namespace {

TEST(FilesDroppedPayload, ListsEveryFileInDropOrderWithItsBytesOrItsRefusal) {
  const std::vector<DroppedFile> files = {
      {"notes.md", "text/markdown", 5, std::vector<std::uint8_t>{'H', 'e', 'l', 'l', 'o'}},
      {"huge.txt", "", kMaxDroppedFileBytes + 1, std::nullopt},
      {"empty.txt", "text/plain", 0, std::vector<std::uint8_t>{}},
      {"bad\xff name.html", "text/html", 2, std::vector<std::uint8_t>{0x00, 0xff}},
  };
  EXPECT_EQ(files_dropped_payload(files),
            R"([{"name":"notes.md","type":"text/markdown","size":5,"refused":false,"bytes":"SGVsbG8="},)"
            R"({"name":"huge.txt","type":"","size":33554433,"refused":true,"bytes":""},)"
            R"({"name":"empty.txt","type":"text/plain","size":0,"refused":false,"bytes":""},)"
            R"({"name":")"
            "bad\xEF\xBF\xBD name.html"
            R"(","type":"text/html","size":2,"refused":false,"bytes":"AP8="}])");
  EXPECT_EQ(files_dropped_payload({}), "[]");
}

}  // namespace
}  // namespace parlowick::shell
