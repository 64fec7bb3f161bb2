/*
 * Runs the project document commands from their JSON arguments to their JSON answers, against
 * files in a temporary workspace. The fixture builds the command table once per test, and call()
 * finds a command by name, starts it and returns what its responder received. Since the commands
 * answer before start() returns, the tests need no waiting. Bodies are compared as raw JSON text,
 * so quoting and escapes are part of what is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "commands/command.hpp"
#include "documents/commands.hpp"
#include "documents/workspace_fixture.hpp"

namespace parlowick::documents {
namespace {

namespace fs = std::filesystem;

struct Answer {
  std::string kind;  // "resolve" or "reject"
  std::string body;
};

// The two commands, with their work pointed at the fixture's user folder, run as the dispatcher runs
// ordered commands: read and answered where they start, which is a thread of their lane.
class DocumentCommandsTest : public testing::Workspace {
 protected:
  void SetUp() override {
    // The base fixture comes first, because the commands are built to work in its folder.
    Workspace::SetUp();
    table_ = documents_commands(options());
  }

  Answer call(const std::string& name, nlohmann::json args) {
    // The responder's callbacks share ownership of the answer, so it lives as long as any of them
    // does, even past the end of this function.
    auto answer = std::make_shared<Answer>();
    shell::Call::Responder responder;
    responder.resolve_json = [answer](std::string json) { *answer = {"resolve", std::move(json)}; };
    responder.reject = [answer](std::string json) { *answer = {"reject", std::move(json)}; };
    auto c = std::make_shared<shell::Call>(name, std::move(args), "main", nullptr, std::move(responder));
    const auto command = std::find_if(table_.begin(), table_.end(), [&](const auto& x) { return x.name == name; });
    EXPECT_NE(command, table_.end()) << name;
    // EXPECT_NE does not stop the function, so this return keeps the end iterator from being
    // dereferenced below.
    if (command == table_.end()) return {};
    EXPECT_EQ(command->mode, commands::RunMode::Ordered) << name;
    EXPECT_EQ(command->lane, commands::Lane::Documents) << name;
    // False means that nothing was handed to the pool, so the answer must already be there on the
    // next line.
    EXPECT_FALSE(command->start(c)) << name << " hands no work to the pool";
    EXPECT_TRUE(c->answered()) << name;
    return *answer;
  }

  std::vector<commands::Command> table_;
};

TEST_F(DocumentCommandsTest, ListsThroughTheDispatcher) {
  auto none = call("list_project_documents", nlohmann::json::object());
  EXPECT_EQ(none.kind, "resolve");
  EXPECT_EQ(none.body, "[]");

  // The inventory is in array form. Its null revision is answered as null, while the entry's hash
  // "h" and time "t" are left out of the answer.
  write_inventory(R"(["p","d","w","c",null,true,[["/x","Design/notes.txt",null,"h","t",7,"synced"]]])");
  auto listed = call("list_project_documents", {{"app", 1}, {"extra", "ignored"}});
  EXPECT_EQ(listed.kind, "resolve");
  EXPECT_EQ(
      listed.body,
      R"([{"dropboxPath":"/x","localRelativePath":"Design/notes.txt","revisionId":null,"byteCount":7,"status":"synced"}])");

  // This is valid JSON but lacks the required keys; the page gets one fixed sentence and no parser
  // detail.
  write_inventory("{}");
  auto damaged = call("list_project_documents", nlohmann::json::object());
  EXPECT_EQ(damaged.kind, "reject");
  EXPECT_EQ(damaged.body, R"("The local project inventory is damaged and was not changed.")");
}

TEST_F(DocumentCommandsTest, ReadsThroughTheDispatcher) {
  write_document("Design/notes.txt", "say \"hi\"\n\xEF\xBB\xBF");
  auto read = call("read_project_document", {{"localRelativePath", "Design\\notes.txt"}});
  EXPECT_EQ(read.kind, "resolve");
  EXPECT_EQ(read.body, "\"say \\\"hi\\\"\\n\xEF\xBB\xBF\"");

  // The first three paths are refused as paths. "Design" is a well-formed path but names a folder,
  // so it fails only at reading. The NUL case gives its length, since the string would otherwise
  // end at "a".
  const std::vector<std::pair<nlohmann::json, std::string>> rejected = {
      {{{"localRelativePath", "../notes.txt"}}, R"("That project file path is unsafe.")"},
      {{{"localRelativePath", ""}}, R"("That project file path is unsafe.")"},
      {{{"localRelativePath", std::string("a\0b", 3)}}, R"("That project file path is unsafe.")"},
      {{{"localRelativePath", "Design"}}, R"("That project file could not be read from the local workspace.")"},
      {nlohmann::json::object(),
       "\"invalid args `localRelativePath` for command `read_project_document`: command read_project_document "
       "missing required key localRelativePath\""},
  };
  for (const auto& [args, body] : rejected) {
    auto answer = call("read_project_document", args);
    EXPECT_EQ(answer.kind, "reject") << args.dump();
    EXPECT_EQ(answer.body, body) << args.dump();
  }
  for (const nlohmann::json& wrong : {nlohmann::json(nullptr), nlohmann::json(7), nlohmann::json::array()}) {
    auto answer = call("read_project_document", {{"localRelativePath", wrong}});
    EXPECT_EQ(answer.kind, "reject");
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // text may differ by the type of the wrong value.
    EXPECT_EQ(answer.body.rfind("\"invalid args `localRelativePath` for command `read_project_document`: ", 0), 0u)
        << answer.body;
  }
}

}  // namespace
}  // namespace parlowick::documents
