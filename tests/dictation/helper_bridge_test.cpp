#include "dictation/helper_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/fake/fake_clock.hpp"
#include "support/speech_support.hpp"

namespace parlowick::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Event;
using testing::RecordingApp;
using testing::TempFolder;

TEST(HelperLookup, CandidatesInOrder) {
  const fs::path r = "/r", dev = "/dev-res";
  const std::string name = helper_file_name();
  EXPECT_EQ(helper_candidates(Result<fs::path>(r), dev),
            (std::vector<fs::path>{r / "resources" / name, r / name, dev / name}));
  EXPECT_EQ(helper_candidates(Result<fs::path>(fail("no")), dev), (std::vector<fs::path>{dev / name}));
  EXPECT_EQ(helper_candidates(Result<fs::path>(fs::path()), dev), (std::vector<fs::path>{dev / name}));
  EXPECT_EQ(helper_candidates(Result<fs::path>(r), std::nullopt),
            (std::vector<fs::path>{r / "resources" / name, r / name}));
#ifdef _WIN32
  EXPECT_EQ(name, "WindowsDictation.exe");
#else
  EXPECT_EQ(name, "parlowick-dictation");
#endif
}

class DictationBridgeTest : public ::testing::Test {
 protected:
  DictationBridgeTest() {
    app.resource = root.path() / "R";
    fs::create_directories(root.path() / "R");
  }

  // Puts the stand-in at `folder` with the given script beside it.
  fs::path install(const fs::path& folder, const std::string& script = "") {
    fs::create_directories(folder);
    const fs::path exe = folder / helper_file_name();
    fs::copy_file(testing::dictation_standin(), exe, fs::copy_options::overwrite_existing);
    testing::write_text(fs::path(exe).replace_extension(".script"), "# test script\n" + script);
    return exe;
  }
  fs::path standard() { return root.path() / "R" / "resources"; }
  // A shell script as the helper: a hostile peer.
  void install_script(const std::string& body) {
    const fs::path exe = standard() / helper_file_name();
    testing::write_text(exe, "#!/bin/sh\n" + body);
    fs::permissions(exe, fs::perms::owner_all);
  }
  std::size_t count_events(std::string_view name) {
    std::size_t n = 0;
    for (const auto& e : app.events()) n += e.name == name ? 1 : 0;
    return n;
  }

  std::vector<std::string> launches(const fs::path& folder) {
    return testing::lines_of(testing::read_text(folder / "launch.log"));
  }
  std::string received(const fs::path& folder) { return testing::read_text(folder / "received.log"); }

  std::unique_ptr<DictationBridge> bridge(DictationTimings t = {}, std::optional<fs::path> dev = std::nullopt) {
    DictationOptions o;
    o.timings = t;
    o.dev_resources = std::move(dev);
    return std::make_unique<DictationBridge>(*processes_, clock_, std::move(o));
  }
  // With the usual limits, on fake time: cases that wait for a limit to pass drive `fake`.
  std::unique_ptr<DictationBridge> fake_time_bridge() {
    return std::make_unique<DictationBridge>(*processes_, fake);
  }

  std::unique_ptr<platform::Processes> processes_ = platform::make_processes();
  platform::SteadyClock clock_;
  platform::fake::FakeClock fake;
  TempFolder root{"dictation"};
  RecordingApp app;  // outlives every bridge of a test
};

TEST_F(DictationBridgeTest, MissingHelperStartsNothing) {
  auto b = bridge({}, root.path() / "dev");
  // A folder with the helper's name does not count.
  fs::create_directories(standard() / helper_file_name());
  auto r = b->prepare(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kMissing);
  EXPECT_EQ(b->start(app).error(), kMissing);
  EXPECT_FALSE(b->helper_id());
}

TEST_F(DictationBridgeTest, LookupOrder) {
  const fs::path dev = root.path() / "dev";
  install(dev);
  {
    auto b = bridge({}, dev);
    ASSERT_TRUE(b->prepare(app).ok());
    EXPECT_EQ(launches(dev).size(), 1u);
  }
  install(root.path() / "R");
  {
    auto b = bridge({}, dev);
    ASSERT_TRUE(b->prepare(app).ok());
    EXPECT_EQ(launches(root.path() / "R").size(), 1u);
  }
  // The folder named like the helper in resources/ is passed over for R itself.
  fs::create_directories(standard() / helper_file_name());
  {
    auto b = bridge({}, dev);
    ASSERT_TRUE(b->prepare(app).ok());
    EXPECT_EQ(launches(root.path() / "R").size(), 2u);
  }
  fs::remove_all(standard() / helper_file_name());
  install(standard());
  {
    auto b = bridge({}, dev);
    ASSERT_TRUE(b->prepare(app).ok());
    EXPECT_EQ(launches(standard()).size(), 1u);
  }
  EXPECT_EQ(launches(dev).size(), 1u);
}

TEST_F(DictationBridgeTest, StartFailuresNameTheSystemError) {
  const fs::path exe = standard() / helper_file_name();
  testing::write_text(exe, "this is not a program\n");
  fs::permissions(exe, fs::perms::owner_all);
  auto b = bridge();
  auto r = b->prepare(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(std::string(kCouldNotStart), 0), 0u) << r.error();
  EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
  EXPECT_EQ(r.error().back(), ')');
#ifndef _WIN32
  EXPECT_EQ(r.error(), std::string(kCouldNotStart) + "Exec format error (os error 8)");
  // A real program without the permission to run it.
  fs::copy_file(testing::dictation_standin(), exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(b->prepare(app).error(), std::string(kCouldNotStart) + "Permission denied (os error 13)");
#endif
  EXPECT_FALSE(b->helper_id());
}

TEST_F(DictationBridgeTest, OneProcessForRepeatedPrepares) {
  install(standard());
  auto b = bridge();
  ASSERT_TRUE(b->prepare(app).ok());
  const auto id = b->helper_id();
  ASSERT_TRUE(b->prepare(app).ok());
  ASSERT_TRUE(b->prepare(app).ok());
  EXPECT_EQ(b->helper_id(), id);
  EXPECT_EQ(launches(standard()), (std::vector<std::string>{std::to_string(*id)}));
  EXPECT_EQ(received(standard()), "");
}

TEST_F(DictationBridgeTest, ExactCommandWords) {
  install(standard());
  auto b = bridge();
  ASSERT_TRUE(b->start(app).ok());
  b->stop();
  b->shutdown();
  EXPECT_EQ(received(standard()), "start\nstop\nexit\n");
  EXPECT_FALSE(b->helper_id());
  b->stop();  // no helper: nothing written
  b->shutdown();
  EXPECT_EQ(received(standard()), "start\nstop\nexit\n");
}

TEST_F(DictationBridgeTest, AHelperEndedFromOutsideIsReplaced) {
  install(standard());
  auto b = bridge();
  ASSERT_TRUE(b->prepare(app).ok());
  const auto first = *b->helper_id();
  testing::kill_process(first);
  ASSERT_TRUE(b->start(app).ok());
  ASSERT_TRUE(b->helper_id());
  EXPECT_NE(*b->helper_id(), first);
  EXPECT_EQ(launches(standard()).size(), 2u);
  // The new helper got its start only after its ready line.
  EXPECT_EQ(received(standard()), "start\n");
}

TEST_F(DictationBridgeTest, PrepareFailures) {
  struct Case {
    std::string script;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"launch: ignore\neof: sleep 60000\n", std::string(kTooLong)},
      {"launch: write {\"type\":\"error\",\"message\":\"No microphone was found.\"}\n", "No microphone was found."},
      {"launch: write {\"type\":\"error\"}\n", std::string(kHelperStopped)},
      {"launch: exit 0\n", std::string(kClosed)},
      {"launch: close-output\neof: sleep 60000\n", std::string(kClosed)},
      {"launch: write {\"type\":\"listening\"}\nlaunch: write {\"type\":\"stopped\"}\neof: sleep 60000\n",
       std::string(kTooLong)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove_all(standard());
    install(standard(), c.script);
    // A helper that never gets ready is given the whole 25 s, on fake time.
    const bool too_long = c.text == kTooLong;
    auto b = too_long ? fake_time_bridge() : bridge();
    // The helper must be up (and its launch logged) before the time runs out on it.
    const auto prepare = [&](std::size_t launched) {
      if (!too_long) return b->prepare(app);
      return testing::on_fake_time(
          fake, [&] { return b->prepare(app); }, 25000ms, [&] { return launches(standard()).size() == launched; });
    };
    auto r = prepare(1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
    EXPECT_FALSE(b->helper_id());
    // The given-up helper does not run on, and the next prepare starts another.
    const auto first = std::stoull(launches(standard()).at(0));
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(first); }));
    EXPECT_FALSE(prepare(2).ok());
    EXPECT_EQ(launches(standard()).size(), 2u);
  }
}

TEST_F(DictationBridgeTest, AnErrorLineReachesThePageToo) {
  install(standard(), "launch: write {\"type\":\"error\",\"message\":\"No microphone was found.\"}\n");
  auto b = bridge();
  EXPECT_EQ(b->prepare(app).error(), "No microphone was found.");
  EXPECT_TRUE(testing::eventually([&] {
    return app.events() == std::vector<Event>{{"native-speech-error", "\"No microphone was found.\""}};
  }));
}

TEST_F(DictationBridgeTest, StartFailures) {
  struct Case {
    std::string script;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"start: ignore\n", std::string(kTooLong)},
      {"start: write {\"type\":\"error\",\"message\":\"The microphone is busy.\"}\n", "The microphone is busy."},
      {"start: exit 3\n", std::string(kClosed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove_all(standard());
    install(standard(), c.script);
    auto b = fake_time_bridge();
    ASSERT_TRUE(testing::on_fake_time(fake, [&] { return b->prepare(app); }).ok());
    // A helper that never starts listening is given the whole 5 s.
    auto limit = c.text == kTooLong ? std::optional(5000ms) : std::nullopt;
    auto r = testing::on_fake_time(
        fake, [&] { return b->start(app); }, limit);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST_F(DictationBridgeTest, LeftoverSignalsDoNotDecideTheNextTalk) {
  struct Case {
    std::string script;
    bool started;
    std::string text;
  };
  const std::vector<Case> cases = {
      // An error that came while nobody waited (during dictation) does not fail the next Talk.
      {"launch: write {\"type\":\"ready\"}\nlaunch: write {\"type\":\"error\",\"message\":\"Paused.\"}\n"
       "launch: write {\"type\":\"notice\",\"message\":\"marker\"}\n",
       true, ""},
      // A stray listening line is not the answer to the next start.
      {"launch: write {\"type\":\"ready\"}\nlaunch: write {\"type\":\"listening\"}\n"
       "launch: write {\"type\":\"notice\",\"message\":\"marker\"}\n"
       "start: write {\"type\":\"error\",\"message\":\"The microphone is busy.\"}\n",
       false, "The microphone is busy."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove_all(standard());
    install(standard(), c.script);
    app.clear_events();
    auto b = bridge();
    ASSERT_TRUE(b->prepare(app).ok());
    // The marker comes after the leftover line, so that line is queued by now.
    ASSERT_TRUE(testing::eventually([&] {
      const auto events = app.events();
      return !events.empty() && events.back() == Event{"native-speech-notice", "\"marker\""};
    }));
    auto r = b->start(app);
    EXPECT_EQ(r.ok(), c.started);
    if (!c.started) {
      EXPECT_EQ(r.error(), c.text);
    }
  }
}

TEST_F(DictationBridgeTest, AHelperWhoseOutputEndedIsReplaced) {
  install(standard(), "1 start: close-output\neof: sleep 60000\n");
  auto b = bridge();
  ASSERT_TRUE(b->prepare(app).ok());
  const auto first = *b->helper_id();
  EXPECT_EQ(b->start(app).error(), kClosed);
  // The next Talk gets a working helper instead of the deaf one, which is ended.
  ASSERT_TRUE(b->start(app).ok());
  EXPECT_NE(*b->helper_id(), first);
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(first); }));
}

TEST_F(DictationBridgeTest, StopWaitsAtMostItsLimitAndNeverFails) {
  install(standard(), "stop: ignore\n");
  auto b = fake_time_bridge();
  ASSERT_TRUE(testing::on_fake_time(fake, [&] { return b->start(app); }).ok());
  testing::on_fake_time(
      fake, [&] { b->stop(); }, 3000ms);
  EXPECT_TRUE(testing::on_fake_time(fake, [&] { return b->start(app); }).ok());
}

TEST_F(DictationBridgeTest, ShutdownEndsAHelperThatIgnoresExit) {
  install(standard(), "exit: ignore\neof: sleep 60000\n");
  auto b = bridge();
  ASSERT_TRUE(b->prepare(app).ok());
  const auto id = *b->helper_id();
  b->shutdown();
  EXPECT_EQ(received(standard()), "exit\n");
  EXPECT_FALSE(b->helper_id());
  // Terminated and reaped: no process, not even a zombie, is left.
  EXPECT_FALSE(testing::process_alive(id));
}

TEST_F(DictationBridgeTest, EventsGoToEveryWindowInOrder) {
  install(standard(),
          "start: write {\"type\":\"listening\"}\n"
          "start: write {\"type\":\"level\",\"level\":40}\n"
          "start: write {\"type\":\"speech\",\"text\":\"hello\",\"isFinal\":false}\n"
          "start: write {\"type\":\"speech\",\"text\":\" \"}\n"
          "start: write {\"type\":\"notice\",\"message\":\"Listening in English.\"}\n"
          "start: write {\"type\":\"speech\",\"text\":\"hello there\",\"isFinal\":true}\n");
  auto b = bridge();
  ASSERT_TRUE(b->start(app).ok());
  const std::vector<Event> expected = {
      {"native-speech-level", "40"},
      {"native-speech", R"({"text":"hello","isFinal":false})"},
      {"native-speech-notice", R"("Listening in English.")"},
      {"native-speech", R"({"text":"hello there","isFinal":true})"},
  };
  EXPECT_TRUE(testing::eventually([&] { return app.events() == expected; }));
}


#ifndef _WIN32
// Hostile helpers, as shell scripts.

TEST_F(DictationBridgeTest, AFloodOfLevelsReachesThePageAtAMeterPace) {
  const fs::path stop_flood = root.path() / "stop-flood";
  // After "start" it writes levels without pause until told to stop, then one last distinct one.
  install_script("echo '{\"type\":\"ready\"}'\n"
                 "while read -r word; do\n"
                 "  [ \"$word\" = start ] || continue\n"
                 "  echo '{\"type\":\"listening\"}'\n"
                 "  while [ ! -e '" + stop_flood.string() + "' ]; do echo '{\"type\":\"level\",\"level\":5}'; done\n"
                 "  echo '{\"type\":\"level\",\"level\":77}'\n"
                 "done\n");
  auto b = bridge();
  ASSERT_TRUE(b->start(app).ok());
  ASSERT_TRUE(testing::eventually([&] { return count_events("native-speech-level") > 0; }));
  const auto before = count_events("native-speech-level");
  const auto span = std::chrono::seconds(2);
  std::this_thread::sleep_for(span);
  const auto during = count_events("native-speech-level") - before;
  // About 30 a second; unpaced, the same flood brings tens of thousands.
  EXPECT_LT(during, 100u * 2) << during << " levels in 2 s";
  EXPECT_GT(during, 0u);
  testing::write_text(stop_flood, "");
  // The last level written is the last one the page gets, even though the helper then goes quiet.
  EXPECT_TRUE(testing::eventually([&] {
    const auto events = app.events();
    return !events.empty() && events.back() == Event{"native-speech-level", "77"};
  }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(app.events().back(), (Event{"native-speech-level", "77"}));
  // And the helper still answers.
  b->stop();
  EXPECT_TRUE(b->start(app).ok());
}

TEST_F(DictationBridgeTest, RepeatedSignalsDoNotPileUp) {
  struct Case {
    std::string name;
    std::string flood;  // the lines written over and over
    std::size_t bound;
  };
  const std::vector<Case> cases = {
      {"ready over and over", "echo '{\"type\":\"ready\"}'", 1},
      {"answers nobody asked for, alternating",
       "echo '{\"type\":\"listening\"}'; echo '{\"type\":\"stopped\"}'; echo '{\"type\":\"error\"}'", kMaxQueuedSignals},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path stop_flood = root.path() / "stop-flood";
    fs::remove(stop_flood);
    app.clear_events();
    install_script("echo '{\"type\":\"ready\"}'\n"
                   "while [ ! -e '" + stop_flood.string() + "' ]; do " + c.flood + "; done\n"
                   "echo '{\"type\":\"notice\",\"message\":\"flood over\"}'\n"
                   "while read -r word; do\n"
                   "  [ \"$word\" = start ] && echo '{\"type\":\"listening\"}'\n"
                   "  [ \"$word\" = stop ] && echo '{\"type\":\"stopped\"}'\n"
                   "done\n");
    auto b = bridge();
    ASSERT_TRUE(b->prepare(app).ok());
    // Nobody waits meanwhile: whatever comes stays queued, within the bound.
    std::size_t most = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
      most = std::max(most, b->queued_signals());
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_LE(most, c.bound);
    EXPECT_GT(most, 0u);
    testing::write_text(stop_flood, "");
    ASSERT_TRUE(testing::eventually([&] {
      const auto events = app.events();
      return !events.empty() && events.back() == Event{"native-speech-notice", "\"flood over\""};
    }));
    // The helper answers again once the flood is over.
    EXPECT_TRUE(b->start(app).ok());
    b->stop();
    EXPECT_TRUE(b->start(app).ok());
  }
}

TEST_F(DictationBridgeTest, ShutdownDoesNotWaitForACommandsWait) {
  struct Case {
    std::string name;
    std::string script;
    bool start;  // else prepare
  };
  const fs::path waiting = root.path() / "waiting";
  const std::string mark = "echo $$ > '" + waiting.string() + "'\n";
  const std::vector<Case> cases = {
      {"a helper that never gets ready", mark + "exec sleep 60\n", false},
      {"a helper that never starts listening",
       "echo '{\"type\":\"ready\"}'\nread -r word\n" + mark + "exec sleep 60\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(waiting);
    install_script(c.script);
    auto b = bridge();
    auto command = std::async(std::launch::async, [&] { return c.start ? b->start(app) : b->prepare(app); });
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(waiting) && fs::file_size(waiting) > 0; }));
    std::this_thread::sleep_for(50ms);  // into its wait
    const auto begun = std::chrono::steady_clock::now();
    b->shutdown();
    // The command would otherwise hold the helper for its whole limit (25 s or 5 s).
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);
    ASSERT_EQ(command.wait_for(4s), std::future_status::ready);
    EXPECT_EQ(command.get().error(), kClosed);
    EXPECT_FALSE(b->helper_id());
    // Closing: no helper is started any more.
    EXPECT_EQ(b->prepare(app).error(), kUnavailable);
    const auto pid = std::stoull(testing::read_text(waiting));
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(pid); }));
  }
}

TEST_F(DictationBridgeTest, ShutdownAbandonsAWriteToAHelperThatStoppedReading) {
  install_script("echo '{\"type\":\"ready\"}'\nexec sleep 60\n");
  auto b = bridge();
  ASSERT_TRUE(b->prepare(app).ok());
  const auto pid = *b->helper_id();
  // Its input pipe filled up through a second write end of our own: the word "start" cannot go in.
  {
    const std::string input = "/proc/" + std::to_string(pid) + "/fd/0";
    const int fd = ::open(input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << input;
    const std::string block(4096, 'f');
    ssize_t n = 0;
    while ((n = ::write(fd, block.data(), block.size())) > 0 || (n < 0 && errno == EINTR)) {
    }
    const int error = errno;
    while (::write(fd, "f", 1) > 0) {  // the last odd bytes
    }
    ::close(fd);
    ASSERT_EQ(error, EAGAIN);
  }
  // Start holds the bridge while it waits to write, for as long as its 5 s limit.
  auto command = std::async(std::launch::async, [&] { return b->start(app); });
  std::this_thread::sleep_for(100ms);  // into its write
  b->shutdown();
  // The write was given up by shutdown (the limit would answer "stopped responding"), and the
  // helper is gone.
  EXPECT_EQ(command.get().error(), kClosed);
  EXPECT_FALSE(b->helper_id());
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(pid); }));
}
#endif

}  // namespace
}  // namespace parlowick::dictation
