#pragma once
// A command of the page's channel as data: its name, how it runs, the arguments it reads in order,
// its work, and the answer it gives when the work dies. Each subsystem builds its own commands with
// the helpers below; the program's dispatcher runs them.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/args.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace parlowick::commands {

using Bytes = std::vector<std::uint8_t>;

// Inline: answered on the shell's thread before dispatch returns. Task: on a runtime worker.
// Pooled: the arguments are read and the work runs on a thread of the blocking pool.
// Ordered: read and answered on the blocking pool, one call of its lane at a time, in the order
// the calls came; for work that waits on a child or the disk, which the window must never wait for.
enum class RunMode { Inline, Task, Pooled, Ordered };

// Where a command's blocking work waits its turn. Each family has its own lane, so a flood of one
// family's calls never holds up another's; the program decides how many calls of a lane run at
// once (the ordered families one).
enum class Lane { General, Typing, Dictation, Speech, Accessibility, Documents };

enum class ArgKind { Text, OptionalText, Boolean, Number, App };

struct ArgSpec {
  std::string key;  // empty for the application handle
  ArgKind kind;
  friend bool operator==(const ArgSpec&, const ArgSpec&) = default;
};

namespace arg {
inline ArgSpec text(std::string key) { return {std::move(key), ArgKind::Text}; }
// Missing or null reads as none.
inline ArgSpec optional_text(std::string key) { return {std::move(key), ArgKind::OptionalText}; }
inline ArgSpec boolean(std::string key) { return {std::move(key), ArgKind::Boolean}; }
// Any JSON number, integers included, read as a 64-bit float.
inline ArgSpec number(std::string key) { return {std::move(key), ArgKind::Number}; }
// The calling application: the shell supplies it, it is never read from the arguments.
inline ArgSpec app() { return {"", ArgKind::App}; }
}  // namespace arg

// The answer of a command that cannot finish: its work threw, or its job was dropped unrun.
struct DiedAnswer {
  enum class Kind { Reject, Resolve };
  Kind kind = Kind::Reject;
  std::string value;  // the rejection text, or the JSON to resolve with

  DiedAnswer(std::string_view text) : value(text) {}  // NOLINT(google-explicit-constructor): a rejection
  DiedAnswer(const char* text) : value(text) {}       // NOLINT(google-explicit-constructor)
  static DiedAnswer resolve(std::string json) {
    DiedAnswer a("");
    a.kind = Kind::Resolve;
    a.value = std::move(json);
    return a;
  }
  void give(shell::Call& call) const;
  friend bool operator==(const DiedAnswer&, const DiedAnswer&) = default;
};

// The answer of an inline or task command that could not finish.
inline constexpr std::string_view kCommandFailed = "That operation could not be completed.";

// Blocking work that answers its call itself.
using Blocking = std::function<void()>;

struct Command {
  std::string name;
  RunMode mode = RunMode::Inline;
  std::vector<ArgSpec> args;
  DiedAnswer died{kCommandFailed};
  Lane lane = Lane::General;
  // Reads the arguments and answers the call; a pooled command instead returns the blocking work
  // (nothing once the call is answered, e.g. after bad arguments).
  std::function<Blocking(const shell::CallPtr&)> start;
};

// The blocking work a pooled command runs after its checks.
template <class T>
using Later = std::function<Result<T>()>;

namespace detail {

template <class T>
struct Signature : Signature<decltype(&T::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Return = R;
  using Params = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <class P>
constexpr ArgKind kind_of() {
  using T = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<T, std::string>) {
    return ArgKind::Text;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return ArgKind::OptionalText;
  } else if constexpr (std::is_same_v<T, bool>) {
    return ArgKind::Boolean;
  } else if constexpr (std::is_same_v<T, double>) {
    return ArgKind::Number;
  } else {
    static_assert(std::is_same_v<T, shell::App>, "a command's work takes text, optional text, bool, double or App&");
    return ArgKind::App;
  }
}

// How a read argument is kept until the work runs.
template <class P>
using Held =
    std::conditional_t<std::is_same_v<std::remove_cvref_t<P>, shell::App>, shell::App*, std::remove_cvref_t<P>>;

template <class P>
std::optional<Held<P>> read_one(Args& args, const shell::Call& call, const std::string& key) {
  using T = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<T, shell::App>) {
    return &call.app();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return args.text(key);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return args.optional_text(key);
  } else if constexpr (std::is_same_v<T, bool>) {
    return args.boolean(key);
  } else {
    return args.number(key);
  }
}

template <class Params>
struct Reader;
template <class... P>
struct Reader<std::tuple<P...>> {
  using Values = std::tuple<Held<P>...>;

  static void check(std::string_view name, const std::vector<ArgSpec>& specs) {
    constexpr ArgKind kinds[] = {kind_of<P>()..., ArgKind::App};  // one past the end keeps it non-empty
    bool same = specs.size() == sizeof...(P);
    for (std::size_t i = 0; same && i < specs.size(); ++i) same = specs[i].kind == kinds[i];
    if (!same) throw std::logic_error("command " + std::string(name) + ": its arguments do not match its work");
  }

  // The arguments in order; the call is rejected (and nothing returned) when one fails.
  static std::optional<Values> read(shell::Call& call, const std::vector<ArgSpec>& specs) {
    return read(call, specs, std::index_sequence_for<P...>{});
  }
  template <std::size_t... I>
  static std::optional<Values> read(shell::Call& call, const std::vector<ArgSpec>& specs, std::index_sequence<I...>) {
    Args args(call);
    std::tuple<std::optional<Held<P>>...> got;
    ((std::get<I>(got) = read_one<P>(args, call, specs[I].key)), ...);
    if (!args.ok()) {
      call.reject_text(args.failure());
      return std::nullopt;
    }
    return Values(std::move(*std::get<I>(got))...);
  }
};

template <class T>
decltype(auto) unwrap(T& held) {
  if constexpr (std::is_same_v<T, shell::App*>) {
    return *held;
  } else {
    return std::move(held);
  }
}

template <class Fn, class Values>
decltype(auto) call_with(Fn& fn, Values& values) {
  return std::apply([&fn](auto&... held) -> decltype(auto) { return fn(unwrap(held)...); }, values);
}

inline std::string encode(Unit) { return "null"; }
inline std::string encode(bool v) { return v ? "true" : "false"; }
std::string encode(const std::string& v);
std::string encode(const std::vector<std::string>& v);
template <class Record>
std::string encode(const Record& r) {
  return to_json(r);  // the record's own, found by argument-dependent lookup
}
template <class T>
std::string encode(const std::optional<T>& v) {
  return v ? encode(*v) : "null";
}

template <class T>
void answer_value(shell::Call& call, T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, Bytes>) {
    call.resolve_bytes(std::forward<T>(value));
  } else {
    call.resolve_json(encode(value));
  }
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class R>
void answer(shell::Call& call, R&& outcome) {
  if constexpr (IsResult<std::remove_cvref_t<R>>::value) {
    if (!outcome.ok()) return call.reject_text(outcome.error());
    answer_value(call, std::move(outcome).value());
  } else {
    answer_value(call, std::forward<R>(outcome));
  }
}

// Runs the work and answers with what it gives; work that gives nothing answers null.
template <class Fn, class Values>
void run_and_answer(shell::Call& call, Fn& fn, Values& values) {
  using R = decltype(call_with(fn, values));
  if constexpr (std::is_void_v<R>) {
    call_with(fn, values);
    call.resolve_json("null");
  } else {
    answer(call, call_with(fn, values));
  }
}

template <class Fn>
using ReaderOf = Reader<typename Signature<std::remove_cvref_t<Fn>>::Params>;

template <class Fn>
Command answered_where_read(std::string name, RunMode mode, std::vector<ArgSpec> args, Fn fn) {
  ReaderOf<Fn>::check(name, args);
  Command c{std::move(name), mode, args, DiedAnswer(kCommandFailed), Lane::General, {}};
  c.start = [fn = std::move(fn), args = std::move(args)](const shell::CallPtr& call) mutable -> Blocking {
    auto values = ReaderOf<Fn>::read(*call, args);
    if (values) run_and_answer(*call, fn, *values);
    return {};
  };
  return c;
}

}  // namespace detail

// `fn` takes the arguments in the order of `args`, as std::string, std::optional<std::string>,
// bool, double or shell::App&, and gives a Result, a value, or nothing (null). Answers encode
// through each record's own to_json. A list of arguments that does not match `fn` throws.
template <class Fn>
Command inline_command(std::string name, std::vector<ArgSpec> args, Fn fn) {
  return detail::answered_where_read(std::move(name), RunMode::Inline, std::move(args), std::move(fn));
}

template <class Fn>
Command task(std::string name, std::vector<ArgSpec> args, Fn fn) {
  return detail::answered_where_read(std::move(name), RunMode::Task, std::move(args), std::move(fn));
}

// Read and answered off the window's loop, one call of its lane at a time in call order (the lane
// is set with on_lane).
template <class Fn>
Command ordered(std::string name, std::vector<ArgSpec> args, Fn fn) {
  return detail::answered_where_read(std::move(name), RunMode::Ordered, std::move(args), std::move(fn));
}

template <class Fn>
Command pooled(std::string name, std::vector<ArgSpec> args, DiedAnswer died, Fn fn) {
  using Reader = detail::ReaderOf<Fn>;
  Reader::check(name, args);
  Command c{std::move(name), RunMode::Pooled, args, std::move(died), Lane::General, {}};
  c.start = [fn = std::move(fn), args = std::move(args)](const shell::CallPtr& call) -> Blocking {
    auto values = Reader::read(*call, args);
    if (!values) return {};
    return [call, fn, values = std::move(*values)]() mutable { detail::run_and_answer(*call, fn, values); };
  };
  return c;
}

// Pooled, after checks made before the blocking work: `fn` gives Result<Later<T>>, the blocking work to run or
// the text to reject with.
template <class Fn>
Command pooled_after_checks(std::string name, std::vector<ArgSpec> args, DiedAnswer died, Fn fn) {
  using Reader = detail::ReaderOf<Fn>;
  Reader::check(name, args);
  Command c{std::move(name), RunMode::Pooled, args, std::move(died), Lane::General, {}};
  c.start = [fn = std::move(fn), args = std::move(args)](const shell::CallPtr& call) mutable -> Blocking {
    auto values = Reader::read(*call, args);
    if (!values) return {};
    auto prepared = detail::call_with(fn, *values);
    if (!prepared.ok()) {
      call->reject_text(prepared.error());
      return {};
    }
    return [call, work = std::move(prepared).value()] { detail::answer(*call, work()); };
  };
  return c;
}

// The same commands, their blocking work on `lane`.
inline std::vector<Command> on_lane(Lane lane, std::vector<Command> commands) {
  for (auto& c : commands) c.lane = lane;
  return commands;
}

// Appends `more` to `into`.
inline void append(std::vector<Command>& into, std::vector<Command> more) {
  for (auto& c : more) into.push_back(std::move(c));
}

}  // namespace parlowick::commands
