/*
 * Pins down which texts the workspace inventory reader accepts and what values come out. Most
 * cases start from one valid entry or manifest and change a single piece of its text with
 * replace(), so a failure points at one rule. Entries go through read_entry(), which parses and
 * then reads one record, while whole documents go through parse_manifest(). Both records can be
 * written as an object with keys or as an array in field order, and the tests hold the two forms
 * to the same values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/inventory.hpp"

namespace parlowick::documents {
namespace {

// The valid entry in object form. Its only 42 is the byteCount and it has one brace of each kind,
// which lets the cases below aim replace() at them.
constexpr const char* kEntry =
    R"({"dropboxPath":"/Brindlefox Games/The Hollow Tide/Design/notes.txt","localRelativePath":"Design/notes.txt",)"
    R"("revisionId":"015f3a","contentHash":"ab12","downloadedAt":"2024-05-01T10:00:00Z","byteCount":42,"status":"synced"})";

// What kEntry must read as. The values stand in the order of the struct's fields, which is also
// the order of the array form.
WorkspaceFile entry_value() {
  return {"/Brindlefox Games/The Hollow Tide/Design/notes.txt",
          "Design/notes.txt",
          "015f3a",
          "ab12",
          "2024-05-01T10:00:00Z",
          42,
          "synced"};
}

// A manifest whose `files` value is `files`, in object form.
std::string manifest_with(const std::string& files) {
  // The text is JSON inside a raw string, so the doubled backslashes are JSON escapes and the path
  // reads with single ones. The files value goes in unchecked, so that cases can pass null, an
  // object or broken entries.
  return R"({"projectName":"The Hollow Tide","dropboxRoot":"/Brindlefox Games/The Hollow Tide",)"
         R"("workspacePath":"C:\\Users\\ada\\Documents","createdAt":"1714550000","lastDownloadAt":"1714551000",)"
         R"("uploadEnabled":true,"files":)" +
         files + "}";
}

// Takes an entry through both stages, JSON parsing and then the record's own rules. A failure in
// either comes back as a failed Result, so a case such as 042, which is not JSON, and one such as
// -1, which is, look alike to the caller.
Result<WorkspaceFile> read_entry(const std::string& text) {
  // The depth limit is given explicitly. The case with 600 nested arrays inside the entry's object
  // reaches 601 levels and has to fit under it.
  auto parsed = json::parse_strict(text, kInventoryMaxDepth);
  if (!parsed.value) return fail(parsed.error);
  return read_workspace_file(*parsed.value);
}

struct EntryCase {
  const char* name;
  std::string text;
  std::optional<WorkspaceFile> expected;  // nothing: the entry fails
};

// Takes an optional so that a case can tell no revision (nullopt) from an empty one (""), which
// the reader keeps apart.
WorkspaceFile with_revision(std::optional<std::string> revision) {
  auto e = entry_value();
  e.revision_id = std::move(revision);
  return e;
}

WorkspaceFile with_count(std::uint64_t count) {
  auto e = entry_value();
  e.byte_count = count;
  return e;
}

// Changes the first occurrence only, so a pattern must be long enough to hit the intended place:
// in a manifest, "The Hollow Tide" with both quotes finds projectName.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // Names the missing text in the test log; the replace below would then throw std::out_of_range,
  // since npos lies past the end of the text.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// A std::string copy of the literal, because joining it to other literals with + does not work on
// two plain character pointers.
const std::string kE = kEntry;
// The same entry as kEntry by position. An absent revision still needs its null here, since
// leaving the element out makes six elements and the entry fails.
const std::string kArrayEntry =
    R"(["/Brindlefox Games/The Hollow Tide/Design/notes.txt","Design/notes.txt","015f3a","ab12","2024-05-01T10:00:00Z",42,"synced"])";

TEST(WorkspaceFileTest, ReadsEntriesByTheRules) {
  // Cases with a value must read as exactly that value, the others must fail. Unknown keys may
  // hold anything and may repeat, but a known key may come only once. That goes by the key and not
  // by its value: revisionId given twice fails even if both are null. byteCount must be a plain
  // unsigned integer up to 18446744073709551615, the largest 64-bit value; one more fails, as do
  // -0, 1.0 and 1e3. Keys match exactly, including case and blanks, after their escapes are
  // decoded.
  const std::vector<EntryCase> cases = {
      {"object form", kE, entry_value()},
      {"array form reads the same", kArrayEntry, entry_value()},
      {"keys in another order",
       R"({"status":"synced","byteCount":42,"downloadedAt":"2024-05-01T10:00:00Z","contentHash":"ab12",)"
       R"("revisionId":"015f3a","localRelativePath":"Design/notes.txt","dropboxPath":"/Brindlefox Games/The Hollow Tide/Design/notes.txt"})",
       entry_value()},
      {"no revisionId", replace(kE, R"("revisionId":"015f3a",)", ""), with_revision(std::nullopt)},
      {"revisionId null", replace(kE, R"("015f3a")", "null"), with_revision(std::nullopt)},
      {"revisionId empty is present", replace(kE, R"("015f3a")", R"("")"), with_revision("")},
      {"array form with null revision", replace(kArrayEntry, R"("015f3a")", "null"), with_revision(std::nullopt)},
      {"empty texts kept",
       R"({"dropboxPath":"","localRelativePath":"","contentHash":"","downloadedAt":"","byteCount":0,"status":""})",
       WorkspaceFile{"", "", std::nullopt, "", "", 0, ""}},
      {"texts kept untrimmed, escapes decoded", replace(kE, R"("synced")", R"(" sync\u00e9d\t ")"),
       [] {
         auto e = entry_value();
         e.status =
             " sync\xC3\xA9"
             "d\t ";
         return e;
       }()},
      {"byteCount 0", replace(kE, "42", "0"), with_count(0)},
      {"byteCount largest", replace(kE, "42", "18446744073709551615"), with_count(18446744073709551615ull)},
      {"other key with deep value skipped, twice",
       replace(kE, "{", "{\"x\":" + std::string(600, '[') + std::string(600, ']') + ",\"x\":{\"a\":[1,{}]},"),
       entry_value()},
      {"key spelled with an escape", replace(kE, R"("status")", R"("st\u0061tus")"), entry_value()},

      {"byteCount above the largest", replace(kE, "42", "18446744073709551616"), std::nullopt},
      {"byteCount negative", replace(kE, "42", "-1"), std::nullopt},
      {"byteCount minus zero", replace(kE, "42", "-0"), std::nullopt},
      {"byteCount with a fraction", replace(kE, "42", "1.0"), std::nullopt},
      {"byteCount with an exponent", replace(kE, "42", "1e3"), std::nullopt},
      {"byteCount as a string", replace(kE, "42", R"("42")"), std::nullopt},
      {"byteCount null", replace(kE, "42", "null"), std::nullopt},
      {"byteCount with a leading zero", replace(kE, "42", "042"), std::nullopt},
      {"ByteCount is another key", replace(kE, R"("byteCount")", R"("ByteCount")"), std::nullopt},
      {"key with a space is another key", replace(kE, R"("byteCount")", R"("byteCount ")"), std::nullopt},
      {"missing status", replace(kE, R"(,"status":"synced")", ""), std::nullopt},
      {"missing contentHash", replace(kE, R"("contentHash":"ab12",)", ""), std::nullopt},
      {"status twice with equal values", replace(kE, "}", R"(,"status":"synced"})"), std::nullopt},
      {"revisionId null then a string", replace(replace(kE, R"("015f3a")", "null"), "}", R"(,"revisionId":"x"})"),
       std::nullopt},
      {"revisionId null given twice", replace(replace(kE, R"("015f3a")", "null"), "}", R"(,"revisionId":null})"),
       std::nullopt},
      {"text as a number", replace(kE, R"("ab12")", "12"), std::nullopt},
      {"text as null", replace(kE, R"("Design/notes.txt")", "null"), std::nullopt},
      {"status as an array", replace(kE, R"("synced")", R"(["synced"])"), std::nullopt},
      {"revisionId as a boolean", replace(kE, R"("015f3a")", "true"), std::nullopt},
      {"array form of six", replace(kArrayEntry, R"(,"synced")", ""), std::nullopt},
      {"array form of eight", replace(kArrayEntry, "]", R"(,"x"])"), std::nullopt},
      {"array form without the revision element", R"(["/a","a",   "ab12","2024",42,"synced"])", std::nullopt},
      {"a string", R"("entry")", std::nullopt},
      {"null", "null", std::nullopt},
      {"a number", "7", std::nullopt},
      {"comma before the brace", replace(kE, "}", ",}"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_entry(c.text);
    // The reason for a failure is not looked at here; FailureNamesTheRecord checks the wording.
    if (c.expected) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), *c.expected);
    } else {
      EXPECT_FALSE(got.ok());
    }
  }
}

// Compares parts of the messages only, so the wording around them can change. What must stay is
// the record's name for a wrong shape, the expected and found lengths for a short array, and the
// key for a missing field.
TEST(WorkspaceFileTest, FailureNamesTheRecord) {
  auto shape = read_entry("null");
  ASSERT_FALSE(shape.ok());
  EXPECT_NE(shape.error().find("struct WorkspaceFile"), std::string::npos) << shape.error();

  auto short_array = read_entry(replace(kArrayEntry, R"(,"synced")", ""));
  ASSERT_FALSE(short_array.ok());
  EXPECT_NE(short_array.error().find("struct WorkspaceFile with 7 elements"), std::string::npos) << short_array.error();
  EXPECT_NE(short_array.error().find('6'), std::string::npos) << short_array.error();

  auto missing = read_entry(replace(kE, R"(,"status":"synced")", ""));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("status"), std::string::npos) << missing.error();
}

TEST(WorkspaceFileTest, ListReadsBothFormsInOrder) {
  auto second = entry_value();
  second.local_relative_path = "Design/notes.txt";  // the same path twice stays twice
  // Matches the null put into the array form below.
  second.revision_id.reset();
  // One list mixes an object entry and an array entry, with white space on both sides of the
  // comma.
  const std::string text = "[" + kE + " ,\n" + replace(kArrayEntry, R"("015f3a")", "null") + "]";
  auto parsed = json::parse_strict(text);
  ASSERT_TRUE(parsed.value);
  auto list = read_workspace_files(*parsed.value);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list.value(), (std::vector<WorkspaceFile>{entry_value(), second}));

  // A list must be an array of entries: kEntry alone is a valid entry but not a list, and in [1]
  // the element is not a record.
  for (const char* bad : {"null", "{}", kEntry, "[1]", "[]x"}) {
    auto p = json::parse_strict(bad);
    if (!p.value) continue;  // not even JSON: fails earlier
    EXPECT_FALSE(read_workspace_files(*p.value).ok()) << bad;
  }
}

// Holds only whether the text reads; the values that come out are checked in KeepsTheValuesAsRead.
struct ManifestCase {
  const char* name;
  std::string text;
  bool ok;
};

TEST(WorkspaceManifestTest, ReadsTheDocumentByTheRules) {
  const std::string m = manifest_with("[]");
  // The seven manifest fields by position, ending with files. Cases cut or extend its tail to get
  // six or eight elements.
  const std::string array_form =
      R"(["The Hollow Tide","/Brindlefox Games/The Hollow Tide","C:\\Users\\ada\\Documents","1714550000","1714551000",true,[]])";
  // Only lastDownloadAt may be absent or null. White space around the document is limited to the
  // four JSON characters, so a form feed or a byte-order mark fails, and so does anything after
  // the record, even a single NUL. Types are not converted: 1 or "true" is no boolean. One bad
  // entry fails the whole manifest, as the case with a faulty fifth entry shows.
  const std::vector<ManifestCase> cases = {
      {"object form", m, true},
      {"white space around", " \t\r\n" + m + "\n\r\t ", true},
      {"array form", array_form, true},
      {"files with both entry forms", manifest_with("[" + kE + "," + kArrayEntry + "]"), true},
      {"no lastDownloadAt", replace(m, R"("lastDownloadAt":"1714551000",)", ""), true},
      {"lastDownloadAt null", replace(m, R"("1714551000")", "null"), true},
      {"array form with lastDownloadAt null", replace(array_form, R"("1714551000")", "null"), true},
      {"empty texts",
       R"({"projectName":"","dropboxRoot":"","workspacePath":"","createdAt":"","uploadEnabled":false,"files":[]})",
       true},
      {"unknown keys with any value, repeated", replace(m, "{", R"({"extra":{"a":[1,2,{"b":null}]},"extra":[true],)"),
       true},
      {"projectName spelled with an escape", replace(m, R"("projectName")", R"("\u0070rojectName")"), true},

      {"empty text", "", false},
      {"white space alone", " \n\t", false},
      {"empty object", "{}", false},
      {"empty array", "[]", false},
      {"ProjectName is another key", replace(m, R"("projectName")", R"("ProjectName")"), false},
      {"projectName null", replace(m, R"("The Hollow Tide")", "null"), false},
      {"uploadEnabled null", replace(m, "true", "null"), false},
      {"uploadEnabled as a string", replace(m, "true", R"("true")"), false},
      {"uploadEnabled as 1", replace(m, "true", "1"), false},
      {"uploadEnabled in capitals", replace(m, "true", "True"), false},
      {"createdAt as a number", replace(m, R"("1714550000")", "1714550000"), false},
      {"files null", manifest_with("null"), false},
      {"files an empty object", manifest_with("{}"), false},
      {"files a single entry object", manifest_with(kE), false},
      {"files twice with equal values", replace(m, "}", R"(,"files":[]})"), false},
      {"lastDownloadAt null and again",
       replace(replace(m, R"("1714551000")", "null"), "}", R"(,"lastDownloadAt":"x"})"), false},
      {"fifth entry lacks contentHash",
       manifest_with("[" + kE + "," + kE + "," + kE + "," + kE + "," + replace(kE, R"("contentHash":"ab12",)", "") +
                     "]"),
       false},
      {"array form of six", replace(array_form, R"(,[]])", "]"), false},
      {"array form of eight", replace(array_form, "[]]", "[],1]"), false},
      {"trailing comma after the record", m + ",", false},
      {"second object", m + "{}", false},
      {"comment after", m + " // note", false},
      {"NUL after", m + std::string(1, '\0'), false},
      {"byte-order mark before", "\xEF\xBB\xBF" + m, false},
      {"form feed before", "\f" + m, false},
      {"comma after the last member", replace(m, "[]}", "[],}"), false},
      {"raw control character in a string", replace(m, "Hollow Tide\"", "Hollow\tTide\""), false},
      {"bad escape", replace(m, "Hollow", "Hol\\low"), false},
      {"a string document", R"("manifest")", false},
      {"unknown value nested too deep to be sane",
       replace(m, "{", "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ","), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_manifest(c.text);
    // error() is asked for only when the result is a failure.
    EXPECT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error());
  }
}

// Builds a 1 wrapped in the given number of levels: nested(2, false) is [[1]] and nested(2, true)
// is {"k":{"k":1}}.
std::string nested(std::size_t levels, bool objects) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? R"({"k":)" : "[";
  text += "1";
  // Both kinds close with one character per level, so a single append balances the text.
  text.append(levels, objects ? '}' : ']');
  return text;
}

// Depth has to be refused with an ordinary error wherever it occurs, under keys the reader skips
// as well as at the top. 1e400 and 1e309 are valid JSON numbers but beyond the range of a double;
// they must not spoil a document when their key is unknown, while under byteCount they fail with
// an error that names the field.
TEST(WorkspaceManifestTest, DeepDocumentsAreRefusedAndUnknownValuesMayBeAnyJson) {
  const std::string m = manifest_with("[" + kE + "]");
  // The 60000 levels are far over this limit. The 500 levels that must read make 501 with the
  // manifest's own object.
  const std::string deep = "nests deeper than 1000 levels";
  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty: read
  } cases[] = {
      {"deep arrays", nested(60000, false), deep},
      {"deep objects", nested(60000, true), deep},
      {"deep arrays under an unknown key", replace(m, "{", "{\"x\":" + nested(60000, false) + ","), deep},
      {"deep objects under an unknown key", replace(m, "{", "{\"x\":" + nested(60000, true) + ","), deep},
      {"deep in an entry", replace(m, R"("status")", "\"x\":" + nested(60000, true) + R"(,"status")"), deep},
      {"nesting within the limit", replace(m, "{", "{\"x\":" + nested(500, true) + ","), ""},
      {"1e400 under an unknown key", replace(m, "{", R"({"x":1e400,)"), ""},
      {"-1e400 and 1e309 in an entry", replace(m, R"("status")", R"("x":-1e400,"y":[1e309],"status")"), ""},
      {"byteCount 1e400", replace(m, "42", "1e400"), "byteCount"},
      {"byteCount 1e309", replace(m, "42", "1e309"), "byteCount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_manifest(c.text);
    // Reading is not enough: the one entry must come out unchanged, so the skipped values have
    // left the fields around them alone.
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      ASSERT_EQ(got.value().files.size(), 1u);
      EXPECT_EQ(got.value().files[0], entry_value());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    }
  }
}

TEST(WorkspaceManifestTest, KeepsTheValuesAsRead) {
  auto object = parse_manifest(manifest_with("[" + kE + "]"));
  ASSERT_TRUE(object.ok()) << object.error();
  // A reference into object, which must stay alive until the comparison with the array form below.
  const WorkspaceManifest& m = object.value();
  EXPECT_EQ(m.project_name, "The Hollow Tide");
  EXPECT_EQ(m.dropbox_root, "/Brindlefox Games/The Hollow Tide");
  EXPECT_EQ(m.workspace_path, "C:\\Users\\ada\\Documents");
  EXPECT_EQ(m.created_at, "1714550000");
  EXPECT_EQ(m.last_download_at, std::optional<std::string>("1714551000"));
  EXPECT_TRUE(m.upload_enabled);
  EXPECT_EQ(m.files, std::vector<WorkspaceFile>{entry_value()});

  // The same manifest by position. Comparing whole manifests shows that each element lands in the
  // field its key would have filled.
  auto array = parse_manifest(
      R"(["The Hollow Tide","/Brindlefox Games/The Hollow Tide","C:\\Users\\ada\\Documents","1714550000","1714551000",true,[)" +
      kArrayEntry + "]]");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array.value(), m);

  // A missing key and an explicit null must give the same manifest, so nothing that uses the
  // result can tell them apart.
  auto absent = parse_manifest(replace(manifest_with("[]"), R"("lastDownloadAt":"1714551000",)", ""));
  auto null = parse_manifest(replace(manifest_with("[]"), R"("1714551000")", "null"));
  ASSERT_TRUE(absent.ok() && null.ok());
  EXPECT_FALSE(absent.value().last_download_at.has_value());
  EXPECT_EQ(absent.value(), null.value());
}

TEST(WorkspaceManifestTest, FailureNamesTheRecord) {
  auto shape = parse_manifest("true");
  ASSERT_FALSE(shape.ok());
  EXPECT_NE(shape.error().find("struct WorkspaceManifest"), std::string::npos) << shape.error();

  // An empty array is reported as an array of the wrong length, with 7 expected and 0 found, and
  // not as a missing field.
  auto empty_array = parse_manifest("[]");
  ASSERT_FALSE(empty_array.ok());
  EXPECT_NE(empty_array.error().find("struct WorkspaceManifest with 7 elements"), std::string::npos)
      << empty_array.error();
  EXPECT_NE(empty_array.error().find('0'), std::string::npos) << empty_array.error();

  // Several required keys are missing here, and the error has to name projectName, the first field
  // of the record.
  auto empty_object = parse_manifest("{}");
  ASSERT_FALSE(empty_object.ok());
  EXPECT_NE(empty_object.error().find("projectName"), std::string::npos) << empty_object.error();

  // The second files value is as valid as the first, so only the repeat can cause the failure, and
  // the error must name the key.
  auto twice = parse_manifest(replace(manifest_with("[]"), "}", R"(,"files":[]})"));
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().find("files"), std::string::npos) << twice.error();
}

}  // namespace
}  // namespace parlowick::documents
