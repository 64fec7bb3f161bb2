#include "util/json_writer.hpp"

#include <gtest/gtest.h>

namespace parlowick::json {
namespace {

TEST(JsonString, EscapesExactlyTheRequiredCharacters) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\there", R"("tab\there")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {std::string("\x1f", 1), R"("\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x7f", "\"\x7f\""},                                // DEL is not a control character for JSON
      {"/", R"("/")"},                                     // the solidus stays
      {"\xc3\xa9", "\"\xc3\xa9\""},                        // é as UTF-8
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},                // €
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},        // 😀
      {"bad\xff", "\"bad\xef\xbf\xbd\""},                  // invalid UTF-8 never reaches the page
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(JsonWriter, WritesCompactNestedValuesInOrder) {
  Writer w;
  w.begin_object()
      .field("b", true)
      .field("n", std::uint64_t{18446744073709551615u})
      .key("list")
      .begin_array()
      .string("x")
      .begin_object()
      .end_object()
      .null()
      .end_array()
      .key("empty")
      .begin_array()
      .end_array()
      .end_object();
  EXPECT_EQ(w.str(), R"({"b":true,"n":18446744073709551615,"list":["x",{},null],"empty":[]})");
}

}  // namespace
}  // namespace parlowick::json
