#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include <array>

namespace parlowick::json {
namespace {

using Kind = Value::Kind;

TEST(ParseStrict, AcceptsOnlyStrictDocuments) {
  struct Case {
    std::string doc;
    bool ok;
  } cases[] = {
      {R"({"a":1})", true},
      {" \t\r\n{\"a\":1} \t\r\n", true},
      {"[]", true},
      {"null", true},
      {"", false},
      {"   ", false},
      {"\xef\xbb\xbf{}", false},               // byte-order mark
      {std::string("{}\0", 3), false},         // NUL after the value
      {std::string("{\"a\0\":1}", 8), false},  // NUL inside
      {"{} x", false},                         // trailing junk
      {"{}{}", false},
      {"{},", false},
      {"\f{}", false},         // form feed is not JSON white space
      {"{} \xc2\xa0", false},  // nor is U+00A0
      {R"({"a":1,})", false},  // trailing comma
      {"[1,]", false},
      {"{'a':1}", false},
      {"{a:1}", false},
      {"{\"a\":1}/*c*/", false},
      {"{\"a\":True}", false},
      {"{\"a\":\"\x01\"}", false},                               // raw control character in a string
      {R"({"a":"\x"})", false},                                  // malformed escape
      {"{\"a\":\"\xff\"}", false},                               // invalid UTF-8 in a string
      {"012", false},                                            // leading zero
      {std::string(1001, '[') + std::string(1001, ']'), false},  // too deep
      {std::string(1000, '[') + std::string(1000, ']'), true},
  };
  for (const auto& c : cases) {
    const auto r = parse_strict(c.doc);
    EXPECT_EQ(r.value.has_value(), c.ok) << testing::PrintToString(c.doc) << " " << r.error;
    if (!c.ok) {
      EXPECT_FALSE(r.error.empty());
    }
  }
}

TEST(ParseStrict, KeepsExactNumberKinds) {
  struct Case {
    std::string doc;
    Kind kind;
  } cases[] = {
      {"0", Kind::Unsigned},
      {"12", Kind::Unsigned},
      {"18446744073709551615", Kind::Unsigned},
      {"18446744073709551616", Kind::Float},  // above 2^64-1
      {"-0", Kind::Signed},
      {"-1", Kind::Signed},
      {"1.0", Kind::Float},
      {"1e3", Kind::Float},
      {"12.5", Kind::Float},
  };
  for (const auto& c : cases) {
    const auto r = parse_strict(c.doc);
    ASSERT_TRUE(r.value) << c.doc;
    EXPECT_EQ(r.value->kind, c.kind) << c.doc;
  }
  EXPECT_EQ(parse_strict("18446744073709551615").value->unsigned_value, UINT64_MAX);
}

// `levels` arrays or objects, one inside the other, as the value of a member.
std::string nested(std::size_t levels, bool objects) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? R"({"k":)" : "[";
  text += "1";
  text.append(levels, objects ? '}' : ']');
  return text;
}

TEST(ParseStrict, RefusesDeepNestingWhereverItIs) {
  constexpr std::array<std::string_view, 1> kKept = {"a"};
  for (const bool objects : {false, true}) {
    for (const std::string& doc : {nested(60000, objects), R"({"a":)" + nested(60000, objects) + "}",
                                   R"({"x":)" + nested(60000, objects) + R"(,"a":1})"}) {
      for (const auto kept : {std::span<const std::string_view>{}, std::span<const std::string_view>(kKept)}) {
        const auto r = parse_strict(doc, kMaxDepth, kept);
        EXPECT_FALSE(r.value) << doc.substr(0, 20);
        EXPECT_EQ(r.error, "the document nests deeper than 1000 levels");
      }
      EXPECT_EQ(nesting_refusal(doc), "the document nests deeper than 1000 levels");
    }
    // At the limit, under a skipped key too.
    EXPECT_TRUE(parse_strict(nested(1000, objects)).value);
    EXPECT_TRUE(parse_strict(R"({"x":)" + nested(999, objects) + "}", kMaxDepth, kKept).value);
    EXPECT_FALSE(parse_strict(R"({"x":)" + nested(1000, objects) + "}", kMaxDepth, kKept).value);
    EXPECT_FALSE(nesting_refusal(nested(1000, objects)));
  }
  EXPECT_FALSE(nesting_refusal("[[[")) << "malformed but not too deep: the parser says so";
}

TEST(ParseStrict, NumbersBeyondADoubleKeepTheirLiteral) {
  struct Case {
    std::string doc;
    std::string literal;  // of the Float found at [0]
  } cases[] = {
      {"[1e400]", "1e400"},         {"[-1e400]", "-1e400"},
      {"[1e309]", "1e309"},         {"[1.5E+400]", "1.5E+400"},
      {"[0.001e312]", "0.001e312"}, {std::string("[").append(400, '9').append("]"), std::string(400, '9')},
      {"[1e-400]", "1e-400"},  // too small is just zero
      {"[0e99999]", "0e99999"},     {"[1.7976931348623157e308]", "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    const auto r = parse_strict(c.doc);
    ASSERT_TRUE(r.value) << c.doc << " " << r.error;
    ASSERT_EQ(r.value->items.size(), 1u);
    EXPECT_EQ(r.value->items[0].kind, Kind::Float) << c.doc;
    EXPECT_EQ(r.value->items[0].text, c.literal);
  }
  // Other numbers, strings and keys around them stay as they are.
  const auto r = parse_strict(R"({"1e400":"2e400","n":[3,-1e400,4,1e309,5e0]})");
  ASSERT_TRUE(r.value) << r.error;
  EXPECT_EQ(r.value->members[0].key, "1e400");
  EXPECT_EQ(r.value->members[0].value.text, "2e400");
  const auto& n = r.value->members[1].value.items;
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[0].unsigned_value, 3u);
  EXPECT_EQ(n[1].text, "-1e400");
  EXPECT_EQ(n[2].unsigned_value, 4u);
  EXPECT_EQ(n[3].text, "1e309");
  EXPECT_EQ(n[4].text, "5e0");
  // Malformed numbers stay errors, whatever their size.
  for (const char* bad : {"[01e400]", "[1e400.5]", "[1.e400]", "[-e400]", "[1e400e1]", "[+1e400]"}) {
    EXPECT_FALSE(parse_strict(bad).value) << bad;
  }
}

TEST(ParseStrict, MembersUnderOtherKeysAreSkippedUnbuilt) {
  constexpr std::array<std::string_view, 2> kKept = {"a", "b"};
  const auto r =
      parse_strict(R"({"x":{"a":[1e400,{"b":2}]},"a":{"b":[1],"y":3},"z":"s","b":null,"x":1})", kMaxDepth, kKept);
  ASSERT_TRUE(r.value) << r.error;
  const auto& m = r.value->members;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].key, "a");
  ASSERT_EQ(m[0].value.members.size(), 1u);
  EXPECT_EQ(m[0].value.members[0].key, "b");
  EXPECT_EQ(m[0].value.members[0].value.items[0].unsigned_value, 1u);
  EXPECT_EQ(m[1].key, "b");
  EXPECT_TRUE(m[1].value.is_null());
  // Skipped values are still checked.
  EXPECT_FALSE(parse_strict(R"({"x":[1,],"a":1})", kMaxDepth, kKept).value);
  EXPECT_FALSE(parse_strict("{\"x\":\"\xff\",\"a\":1}", kMaxDepth, kKept).value);
}

TEST(ParseStrict, KeepsEveryMemberInOrderIncludingDuplicates) {
  const auto r = parse_strict(R"({"b":1,"a":{"x":[1,{"y":null}]},"b":"two","v\u0065rsion":true})");
  ASSERT_TRUE(r.value);
  const auto& m = r.value->members;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].key, "b");
  EXPECT_EQ(m[1].key, "a");
  EXPECT_EQ(m[1].value.members[0].value.items[1].members[0].key, "y");
  EXPECT_EQ(m[2].value.text, "two");
  EXPECT_EQ(m[3].key, "version");  // escapes are decoded before keys are compared
}

constexpr std::array<std::string_view, 3> kFields = {"type", "text", "level"};

TEST(BindRecord, BindsObjectAndArrayForms) {
  struct Case {
    std::string doc;
    bool ok;
    std::array<bool, 3> present;
  } cases[] = {
      {R"({"type":"a","level":3})", true, {true, false, true}},
      {R"({"level":3,"type":"a","other":{"deep":[[{}]]},"other":1})", true, {true, false, true}},
      {R"({"Type":"a"})", true, {false, false, false}},  // keys are case-sensitive
      {R"({" type":"a"})", true, {false, false, false}},
      {R"({"type":"a","type":"a"})", false, {}},  // duplicate known key, even with equal values
      {R"({"type":"a","text":null,"text":null})", false, {}},
      {R"(["a",null,3])", true, {true, true, true}},
      {R"(["a"])", true, {true, false, false}},
      {R"(["a",null,3,4])", false, {}},  // more elements than fields
      {R"("a")", false, {}},
      {"null", false, {}},
      {"12", false, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_strict(c.doc);
    ASSERT_TRUE(parsed.value) << c.doc;
    const auto bound = bind_record(*parsed.value, kFields, "struct HelperMessage");
    ASSERT_EQ(bound.binding.has_value(), c.ok) << c.doc << " " << bound.error;
    if (!c.ok) continue;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      EXPECT_EQ(bound.binding->fields[i] != nullptr, c.present[i]) << c.doc << " field " << kFields[i];
    }
  }
  const auto scalar = parse_strict("true");
  EXPECT_NE(bind_record(*scalar.value, kFields, "struct Feed").error.find("struct Feed"), std::string::npos);
}

TEST(FieldChecks, UnsignedAcceptsDigitsOnlyWithinRange) {
  struct Case {
    std::string doc;
    bool ok;
  } cases[] = {
      {"0", true},    {"4294967295", true}, {"4294967296", false}, {"-0", false},   {"-1", false},
      {"1.0", false}, {"1e3", false},       {"\"12\"", false},     {"null", false},
  };
  for (const auto& c : cases) {
    const auto v = parse_strict(c.doc);
    ASSERT_TRUE(v.value) << c.doc;
    EXPECT_EQ(!expect_unsigned(*v.value, "level", UINT32_MAX).has_value(), c.ok) << c.doc;
  }
  EXPECT_TRUE(expect_string(*parse_strict("1").value, "text").has_value());
  EXPECT_FALSE(expect_string(*parse_strict("\"\"").value, "text").has_value());
  EXPECT_TRUE(expect_boolean(*parse_strict("1").value, "flag").has_value());
  EXPECT_TRUE(expect_boolean(*parse_strict("\"true\"").value, "flag").has_value());
}

}  // namespace
}  // namespace parlowick::json
