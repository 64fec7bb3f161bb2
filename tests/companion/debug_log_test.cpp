#include "companion/debug_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "platform/workspace_files.hpp"

namespace parlowick::companion {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class DebugLogFileTest : public ::testing::Test {
 protected:
  DebugLogFileTest() {
    folder = fs::temp_directory_path() /
             ("parlowick-debug-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  ~DebugLogFileTest() override { fs::remove_all(folder); }

  FileDebugLog log_in(fs::path dir) {
    return FileDebugLog([dir] { return dir; }, platform::append_to_file);
  }
  std::string content() {
    auto read =
        platform::read_regular_file(folder / "brindlefox-companion-debug.log", 1u << 24, platform::Links::Follow);
    return read ? *read : std::string();
  }

  fs::path folder;
};

TEST_F(DebugLogFileTest, LinesAreAppendedAsGivenAcrossRunsEachEndedByOneLineFeed) {
  log_in(folder).append("resolve_target requested=None");
  {
    FileDebugLog later = log_in(folder);  // as after a restart
    later.append("two\nlines");
    later.append("");
    later.append("ünïcode — ok");
  }
  EXPECT_EQ(content(), "resolve_target requested=None\ntwo\nlines\n\nünïcode — ok\n");
}

TEST_F(DebugLogFileTest, AFileDeletedBetweenLinesIsCreatedAnew) {
  FileDebugLog log = log_in(folder);
  log.append("first");
  fs::remove(folder / "brindlefox-companion-debug.log");
  log.append("second");
  EXPECT_EQ(content(), "second\n");
}

TEST_F(DebugLogFileTest, AFolderThatCannotBeWrittenLosesTheLineQuietly) {
  FileDebugLog missing = log_in(folder / "no" / "such");
  missing.append("lost");
  EXPECT_FALSE(fs::exists(folder / "no"));

  FileDebugLog unknown([] { return fs::path(); }, platform::append_to_file);
  unknown.append("lost too");  // never lands in the current folder
  FileDebugLog throwing([]() -> fs::path { throw std::runtime_error("no folder"); }, platform::append_to_file);
  throwing.append("lost as well");
  EXPECT_EQ(content(), "");
}

TEST_F(DebugLogFileTest, LinesOfSimultaneousCallsNeverRunIntoEachOther) {
  constexpr int kLines = 400;
  const std::string a(3000, 'a');
  const std::string b(5000, 'b');
  auto writer = [this](const std::string& text) {
    FileDebugLog log = log_in(folder);
    for (int i = 0; i < kLines; ++i) log.append(text);
  };
  std::thread first(writer, a);
  std::thread second(writer, b);
  first.join();
  second.join();

  const std::string all = content();
  int as = 0;
  int bs = 0;
  for (std::size_t at = 0, end; at < all.size(); at = end + 1) {
    end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string_view line(all.data() + at, end - at);
    if (line == a) {
      ++as;
    } else if (line == b) {
      ++bs;
    } else {
      ADD_FAILURE() << "a mixed line of " << line.size() << " bytes";
      break;
    }
  }
  EXPECT_EQ(as, kLines);
  EXPECT_EQ(bs, kLines);
}

TEST(DebugLog, EachLineIsOneAppendOfTheTextAndItsLineFeedToTheFileInTheFolder) {
  std::vector<std::pair<fs::path, std::string>> appends;
  FileDebugLog log([] { return fs::path("/var/tmp/x"); },
                   [&](const fs::path& p, std::string_view bytes) {
                     appends.emplace_back(p, bytes);
                     return false;  // a failed write is not retried
                   });
  log.append("composer target=\"Claude\"");
  ASSERT_EQ(appends.size(), 1u);
  EXPECT_EQ(appends[0].first, fs::path("/var/tmp/x") / "brindlefox-companion-debug.log");
  EXPECT_EQ(appends[0].second, "composer target=\"Claude\"\n");
}

TEST(DebugLog, UserTextIsLoggedByItsLengthOnly) {
  EXPECT_EQ(logged_length(""), "<0 bytes>");
  EXPECT_EQ(logged_length("héllo"), "<6 bytes>");
}

}  // namespace
}  // namespace parlowick::companion
