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
            R"([{"name":"notes.md","type":"text/markdown","size":5,"refused":false,"bytes":"SGVsbG8=","token":""},)"
            R"({"name":"huge.txt","type":"","size":33554433,"refused":true,"bytes":"","token":""},)"
            R"({"name":"empty.txt","type":"text/plain","size":0,"refused":false,"bytes":"","token":""},)"
            R"({"name":")"
            "bad\xEF\xBF\xBD name.html"
            R"(","type":"text/html","size":2,"refused":false,"bytes":"AP8=","token":""}])");
  EXPECT_EQ(files_dropped_payload({}), "[]");
}

TEST(FilesDroppedPayload, KeptBytesStayOutOfTheEventAndTheirTokenNamesThem) {
  std::vector<std::vector<std::uint8_t>> kept;
  const KeepDroppedBytes keep = [&](std::vector<std::uint8_t> bytes) {
    kept.push_back(std::move(bytes));
    std::string token = "t";
    token += std::to_string(kept.size());
    return token;
  };
  std::vector<DroppedFile> files = {
      {"notes.md", "text/markdown", 5, std::vector<std::uint8_t>{'H', 'e', 'l', 'l', 'o'}},
      {"folder", "", 0, std::nullopt},
      {"empty.txt", "text/plain", 0, std::vector<std::uint8_t>{}},
  };
  EXPECT_EQ(files_dropped_payload(std::move(files), keep),
            R"([{"name":"notes.md","type":"text/markdown","size":5,"refused":false,"bytes":"","token":"t1"},)"
            R"({"name":"folder","type":"","size":0,"refused":true,"bytes":"","token":""},)"
            R"({"name":"empty.txt","type":"text/plain","size":0,"refused":false,"bytes":"","token":"t2"}])");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (std::vector<std::uint8_t>{'H', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(kept[1].empty());
}

}  // namespace
}  // namespace parlowick::shell
