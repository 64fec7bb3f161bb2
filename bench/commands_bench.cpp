// Dispatch, argument reading and answer encoding: the fixed cost of every command.
#include <benchmark/benchmark.h>

#include "app/dispatcher.hpp"
#include "commands/command.hpp"
#include "companion/records.hpp"
#include "shell/shell.hpp"

using namespace parlowick;

namespace {

void BM_DispatchInlineCommand(benchmark::State& state) {
  app::Runtime runtime(2);
  std::vector<commands::Command> table;
  table.push_back(commands::inline_command("read_project_document", {commands::arg::text("localRelativePath")},
                                           [](std::string path) -> Result<std::string> { return path; }));
  app::Dispatcher dispatcher(runtime, std::move(table));
  const nlohmann::json args = {{"localRelativePath", "Chapter 1/Scene \"2\".md"}, {"extra", 1}};
  std::string answer;
  shell::Call::Responder responder{[&](std::string json) { answer = std::move(json); }, nullptr, nullptr};
  for (auto _ : state) {
    auto call = std::make_shared<shell::Call>("read_project_document", args, "main", nullptr, responder);
    dispatcher.dispatch(call);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_DispatchInlineCommand);

void BM_EncodeClaudeReplyState(benchmark::State& state) {
  companion::ClaudeReplyState reply{true, 6, {}, {}};
  for (int i = 0; i < 6; ++i) {
    std::string text;
    while (text.size() < 2000) text += "A reply with \"quotes\", a tab\t, é and € in it. ";
    text.resize(2000);
    reply.recent.push_back(text);
  }
  reply.latest = reply.recent.back();
  for (auto _ : state) {
    std::string json = companion::to_json(reply);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 7 * 2000);
}
BENCHMARK(BM_EncodeClaudeReplyState);

}  // namespace
