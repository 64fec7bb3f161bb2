// The program's own command table: the names of the interface, each answering, and the same names,
// arguments and run modes as the command table of docs/bridge.md.
#include "app/program_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/command_fixture.hpp"
#include "app/fake_parts.hpp"

namespace parlowick::app {
namespace {

using commands::ArgKind;
using commands::ArgSpec;
using nlohmann::json;

// Every command of the interface, in its order.
const std::vector<std::string> kInterface = {
    "capture_typing_target",
    "return_to_typing_target",
    "type_into_typing_target",
    "send_copy_hotkey",
    "prepare_native_dictation",
    "start_native_dictation",
    "stop_native_dictation",
    "synthesize_piper_speech",
    "installed_piper_voices",
    "set_keep_on_top",
    "keep_on_top_state",
    "claude_reply_state",
    "streaming_reply",
    "insert_conversation_draft",
    "clear_conversation_draft",
    "send_conversation_message",
    "conversation_is_foreground",
    "conversation_target_status",
    "conversation_response_state",
    "copy_latest_conversation_response",
    "update_check",
    "update_pending",
    "update_install_note",
    "update_show_prompt",
    "update_install",
    "update_later",
    "update_skip",
    "list_project_documents",
    "read_project_document",
};

// Arguments as the page sees them: the application handle is never one of them.
std::vector<ArgSpec> page_args(const commands::Command& c) {
  std::vector<ArgSpec> out;
  for (const auto& a : c.args) {
    if (a.kind != ArgKind::App) out.push_back(a);
  }
  return out;
}

// Arguments every reader accepts: text, no optional text, false, 1.
json valid_args(const commands::Command& c) {
  json args = json::object();
  for (const auto& a : page_args(c)) {
    if (a.kind == ArgKind::Text) args[a.key] = "x";
    if (a.kind == ArgKind::Boolean) args[a.key] = false;
    if (a.kind == ArgKind::Number) args[a.key] = 1;
  }
  return args;
}

struct ProductionTable : ::testing::Test {
  parlowick::testing::FakeParts fakes;
  std::vector<commands::Command> table = program_commands(fakes.parts());
};

TEST_F(ProductionTable, HoldsTheInterfacesNamesInItsOrder) {
  std::vector<std::string> names;
  for (const auto& c : table) names.push_back(c.name);
  EXPECT_EQ(names, kInterface);
}

TEST_F(ProductionTable, EveryCommandAnswersThroughTheShell) {
  std::vector<std::pair<std::string, json>> calls;
  for (const auto& c : table) calls.emplace_back(c.name, valid_args(c));
  parlowick::testing::ProgramFixture f(std::move(table), program_lifecycle(fakes.parts()));
  for (const auto& [name, args] : calls) {
    const auto answer = f.call(name, args);
    EXPECT_NE(answer.json, "\"<no answer>\"") << name;
    EXPECT_NE(answer.json, json(shell::not_found_text(name)).dump()) << name;
  }
}

// The program's own exit gives the keyboard back and ends the speech engines for good.
TEST_F(ProductionTable, ExitShutsTheKeyboardAndTheSpeechEnginesDown) {
  {
    parlowick::testing::ProgramFixture f(std::move(table), program_lifecycle(fakes.parts()));
    EXPECT_FALSE(fakes.keyboard.shut_down());
    f.shell.destroy_window("main");  // the last window: the shell exits
    EXPECT_EQ(f.shell.join(), 0);
  }
  EXPECT_TRUE(fakes.keyboard.shut_down());
  const platform::KeyEvent a[] = {platform::KeyEvent::unit(u'a', false), platform::KeyEvent::unit(u'a', true)};
  EXPECT_EQ(fakes.keyboard.send(a), 0u);
  EXPECT_TRUE(fakes.piper.broken());
}

// The recording table of the dispatch tests describes the same commands as the program.
TEST_F(ProductionTable, RecordingTableDescribesTheSameCommands) {
  parlowick::testing::Recorder recorder;
  const auto recording = parlowick::testing::recording_commands(recorder);
  std::vector<std::string> recorded_names;
  for (const auto& r : recording) recorded_names.push_back(r.name);
  EXPECT_EQ(recorded_names, kInterface);
  for (const auto& c : table) {
    const auto r = std::find_if(recording.begin(), recording.end(), [&](const auto& x) { return x.name == c.name; });
    ASSERT_NE(r, recording.end()) << c.name;
    EXPECT_EQ(r->mode, c.mode) << c.name;
    EXPECT_EQ(r->lane, c.lane) << c.name;
    EXPECT_EQ(r->args, c.args) << c.name;
    EXPECT_EQ(r->died, c.died) << c.name;
  }
}

TEST(CommandHelpers, RefuseArgumentsThatDoNotMatchTheWork) {
  using namespace commands;
  EXPECT_THROW(inline_command("a", {arg::text("t")}, [](bool) {}), std::logic_error);
  EXPECT_THROW(inline_command("a", {}, [](const std::string&) {}), std::logic_error);
  EXPECT_THROW(pooled("a", {arg::boolean("b"), arg::text("t")}, "died", [](const std::string&, bool) {}),
               std::logic_error);
  EXPECT_NO_THROW(pooled("a", {arg::app(), arg::optional_text("o"), arg::number("n")}, "died",
                         [](shell::App&, std::optional<std::string>, double) {}));
}

// One row of the command table in docs/bridge.md.
struct DocRow {
  std::vector<ArgSpec> args;
  commands::RunMode mode;
};

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(' ');
  const auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string unquote(const std::string& cell) {
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
  ADD_FAILURE() << "not in backquotes: " << cell;
  return cell;
}

std::vector<ArgSpec> parse_args(const std::string& cell) {
  if (cell == "none") return {};
  static const std::map<std::string, ArgKind> kKinds = {{"text", ArgKind::Text},
                                                        {"optional text", ArgKind::OptionalText},
                                                        {"boolean", ArgKind::Boolean},
                                                        {"number", ArgKind::Number}};
  std::vector<ArgSpec> out;
  std::size_t from = 0;
  for (;;) {
    const auto end = cell.find("; ", from);
    const std::string part = cell.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const auto colon = part.find(": ");
    const auto kind = colon == std::string::npos ? kKinds.end() : kKinds.find(part.substr(colon + 2));
    if (kind == kKinds.end()) {
      ADD_FAILURE() << "unreadable argument: " << part;
    } else {
      out.push_back({unquote(part.substr(0, colon)), kind->second});
    }
    if (end == std::string::npos) return out;
    from = end + 2;
  }
}

std::map<std::string, DocRow> read_docs_table() {
  std::ifstream in(std::string(PARLOWICK_SOURCE_DIR) + "/docs/bridge.md");
  EXPECT_TRUE(in) << "docs/bridge.md not found";
  std::map<std::string, DocRow> rows;
  std::string line;
  bool in_section = false;
  bool in_table = false;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) {
      if (in_section) break;
      in_section = line == "## Commands";
      continue;
    }
    if (!in_section) continue;
    if (line == "| command | arguments | runs | answer | page |") {
      in_table = true;
      continue;
    }
    if (!in_table || line.starts_with("|---")) continue;
    if (!line.starts_with("|")) break;
    std::vector<std::string> cells;
    std::stringstream cells_in(line.substr(1));
    for (std::string cell; std::getline(cells_in, cell, '|');) cells.push_back(trim(cell));
    if (cells.size() != 5) {
      ADD_FAILURE() << "a row of the command table without five cells: " << line;
      continue;
    }
    static const std::map<std::string, commands::RunMode> kModes = {{"inline", commands::RunMode::Inline},
                                                                    {"task", commands::RunMode::Task},
                                                                    {"pooled", commands::RunMode::Pooled},
                                                                    {"ordered", commands::RunMode::Ordered}};
    const auto mode = kModes.find(cells[2]);
    if (mode == kModes.end()) {
      ADD_FAILURE() << "unknown run mode: " << line;
      continue;
    }
    rows[unquote(cells[0])] = DocRow{parse_args(cells[1]), mode->second};
  }
  return rows;
}

TEST_F(ProductionTable, MatchesTheCommandTableOfTheBridgeDocument) {
  const auto rows = read_docs_table();
  std::set<std::string> documented;
  for (const auto& [name, row] : rows) documented.insert(name);
  std::set<std::string> built;
  for (const auto& c : table) built.insert(c.name);
  EXPECT_EQ(built, documented);
  for (const auto& c : table) {
    const auto row = rows.find(c.name);
    if (row == rows.end()) continue;
    EXPECT_EQ(page_args(c), row->second.args) << c.name;
    EXPECT_EQ(c.mode, row->second.mode) << c.name;
  }
}

}  // namespace
}  // namespace parlowick::app
