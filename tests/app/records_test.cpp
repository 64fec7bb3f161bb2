// Each record's compact JSON.
#include <gtest/gtest.h>

#include "app/keep_on_top.hpp"
#include "companion/records.hpp"
#include "documents/records.hpp"
#include "typing/records.hpp"
#include "updater/records.hpp"

namespace parlowick::app {
namespace {

using companion::ClaudeReplyState;
using companion::ConversationResponseState;
using companion::ConversationTargetStatus;
using documents::ProjectDocument;
using typing::TypingTarget;
using updater::UpdatePrompt;

TEST(Records, WriteFixedKeysInOrderCompactly) {
  EXPECT_EQ(to_json(TypingTarget{"Doc \"1\" \\ \tdraft", false}),
            R"({"title":"Doc \"1\" \\ \tdraft","isClaude":false})");
  EXPECT_EQ(
      to_json(TypingTarget{"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xb8\x96\xe7\x95\x8c", true}),
      "{\"title\":\"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xb8\x96\xe7\x95\x8c\",\"isClaude\":true}");
  EXPECT_EQ(to_json(ClaudeReplyState{false, 0, "", {}}), R"({"busy":false,"replyCount":0,"latest":"","recent":[]})");
  EXPECT_EQ(to_json(ClaudeReplyState{true, 7, "b", {"a", "b"}}),
            R"({"busy":true,"replyCount":7,"latest":"b","recent":["a","b"]})");
  EXPECT_EQ(
      to_json(ConversationTargetStatus{true, false, "", "Claude, ChatGPT, Codex, or Antigravity IDE", "x"}),
      R"({"found":true,"ready":false,"name":"","label":"Claude, ChatGPT, Codex, or Antigravity IDE","detail":"x"})");
  EXPECT_EQ(to_json(ConversationResponseState{false, true, 3}),
            R"({"busy":false,"hasCompletedResponse":true,"completedResponseCount":3})");
  EXPECT_EQ(to_json(KeepOnTopState{true, false, false, 0}),
            R"({"enabled":true,"topmost":false,"covered":false,"reasserts":0})");
  EXPECT_EQ(to_json(KeepOnTopState{false, true, true, 4294967295u}),
            R"({"enabled":false,"topmost":true,"covered":true,"reasserts":4294967295})");
  EXPECT_EQ(to_json(UpdatePrompt{"available", "1.2.2", "1.3.0", "Fixes\nmore"}),
            R"({"kind":"available","current":"1.2.2","version":"1.3.0","notes":"Fixes\nmore"})");
}

TEST(Records, PendingUpdateIsNullWhenAbsent) {
  EXPECT_EQ(to_json(std::optional<UpdatePrompt>{}), "null");
  EXPECT_EQ(to_json(std::optional<UpdatePrompt>{UpdatePrompt{"available", "1.2.2", "2", ""}}),
            R"({"kind":"available","current":"1.2.2","version":"2","notes":""})");
}

TEST(Records, ProjectDocumentsWriteNullRevisionAndFullByteCount) {
  std::vector<ProjectDocument> docs = {
      {"/Hollow Tide/01 Originals/a.md", "a.md", "rev1", 12, "downloaded"},
      {"/x", "b/c.txt", std::nullopt, 18446744073709551615u, ""},
  };
  EXPECT_EQ(to_json(docs),
            R"([{"dropboxPath":"/Hollow Tide/01 Originals/a.md","localRelativePath":"a.md","revisionId":"rev1",)"
            R"("byteCount":12,"status":"downloaded"},{"dropboxPath":"/x","localRelativePath":"b/c.txt",)"
            R"("revisionId":null,"byteCount":18446744073709551615,"status":""}])");
  EXPECT_EQ(to_json(std::vector<ProjectDocument>{}), "[]");
}

}  // namespace
}  // namespace parlowick::app
