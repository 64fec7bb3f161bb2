#include <gtest/gtest.h>

#include "platform/detached.hpp"
#include "platform/processes.hpp"
#include "speech/piper_runner.hpp"

namespace parlowick::speech {
namespace {

namespace fs = std::filesystem;

TEST(LengthScale, ShortestRoundTripText) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1, "1"},
      {1.0, "1"},
      {1.6, "0.625"},
      {2, "0.625"},
      {100, "0.625"},
      {0.65, "1.5384615384615383"},
      {0.6, "1.5384615384615383"},
      {0, "1.5384615384615383"},
      {-4, "1.5384615384615383"},
      {0.7, "1.4285714285714286"},
      {1.2, "0.8333333333333334"},
      {0.8, "1.25"},
      {1.25, "0.8"},
  };
  for (const auto& [rate, text] : cases) EXPECT_EQ(length_scale_text(rate), text) << rate;
}

TEST(RequestLine, EscapesAndFlattens) {
  EXPECT_EQ(piper_json_string("plain"), "\"plain\"");
  EXPECT_EQ(piper_json_string("a\tb\nc\rd\x01" "e\x1f" "f\"g\\h"), "\"a b c def\\\"g\\\\h\"");
  // DEL and everything outside ASCII pass unchanged; no \u escapes.
  EXPECT_EQ(piper_json_string("\x7f\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), "\"\x7f\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"");
  EXPECT_EQ(piper_json_string(std::string("a\0b", 3)), "\"ab\"");

  EXPECT_EQ(piper_request_line("\"hi\"", fs::path("C:\\T\\a.wav")),
            "{\"text\": \"\\\"hi\\\"\", \"output_file\": \"C:\\\\T\\\\a.wav\"}\n");
  // The text is trimmed before it is flattened; inner breaks become spaces.
  EXPECT_EQ(piper_request_line(" \t\xC2\xA0Hello\nworld.\r\n ", fs::path("o.wav")),
            "{\"text\": \"Hello world.\", \"output_file\": \"o.wav\"}\n");
}

TEST(OutputPath, NamesDifferInTheCounter) {
  const fs::path dir = (fs::temp_directory_path() / "x").parent_path();
  PiperOptions o;
  o.temp_dir = dir;
  auto processes = platform::make_processes();
  platform::SteadyClock clock;
  PiperRunner runner(*processes, clock, o);
  const fs::path a = runner.output_path().value();
  const fs::path b = runner.output_path().value();
  EXPECT_EQ(a.parent_path(), dir);
  const std::string prefix = "brindlefox-piper-" + std::to_string(platform::current_process_id()) + "-";
  const auto parts = [&](const fs::path& p) {
    const std::string name = p.filename().string();
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".wav");
    const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const auto dash = rest.find('-');
    return std::pair<std::uint64_t, std::uint64_t>(std::stoull(rest.substr(0, dash)), std::stoull(rest.substr(dash + 1)));
  };
  const auto [nanos_a, n_a] = parts(a);
  const auto [nanos_b, n_b] = parts(b);
  EXPECT_EQ(n_b, n_a + 1);
  EXPECT_LE(nanos_a, nanos_b);
  EXPECT_GT(nanos_a, 1'600'000'000'000'000'000ull);  // nanoseconds since 1970, not some other clock
}

}  // namespace
}  // namespace parlowick::speech
