#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "documents/project_documents.hpp"
#include "documents/workspace_fixture.hpp"
#include "platform/workspace_files.hpp"
#include "util/platform_text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace parlowick::documents {
namespace {

namespace fs = std::filesystem;
using testing::Workspace;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

constexpr const char* kSep = kWindows ? "\\" : "/";

std::string native_utf8(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

constexpr const char* kEntryObject =
    R"({"dropboxPath":"/Brindlefox Games/The Hollow Tide/Design/notes.txt","localRelativePath":"Design/notes.txt",)"
    R"("contentHash":"ab12","downloadedAt":"2024-05-01T10:00:00Z","byteCount":18446744073709551615,"status":"synced"})";
constexpr const char* kEntryArray =
    R"(["/Brindlefox Games/The Hollow Tide/Lore/caf\u00e9.md","Lore/caf\u00e9.md","rev-2","cd34","2024-05-02",0,"a \"new\" one"])";

std::string manifest_with(const std::string& files) {
  return R"({"projectName":"The Hollow Tide","dropboxRoot":"/Brindlefox Games/The Hollow Tide","workspacePath":"w",)"
         R"("createdAt":"1","uploadEnabled":false,"files":)" +
         files + "}";
}

// ---------------------------------------------------------------------------------------------
// Project folder and joining.

TEST(JoinTest, PutsOneSeparatorBetween) {
  struct Case {
    std::string base, name, expected;
  };
  std::vector<Case> cases = {
      {"", "Documents", "Documents"},
      {"home", "Documents", std::string("home") + kSep + "Documents"},
      {"home/", "Documents", "home/Documents"},
      {"home", "a//b/", std::string("home") + kSep + "a//b/"},
  };
  if (kWindows) {
    cases.push_back({"C:\\Users\\ada\\", "Documents", "C:\\Users\\ada\\Documents"});
  } else {
    cases.push_back({"home\\", "Documents", "home\\/Documents"});  // "\" is a name character here
  }
  for (const auto& c : cases) {
    EXPECT_EQ(native_utf8(join(path_from_utf8(c.base), path_from_utf8(c.name))), c.expected) << c.base;
  }
}

TEST(ProjectFolderTest, FollowsTheUserFolder) {
  const auto unset = project_folder([] { return std::optional<fs::path>(); });
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error(), util::kWindowsBuild ? "Windows could not locate your user folder."
                                               : "The system could not locate your home folder.");

  // An empty user folder counts as set: the project folder is relative.
  const auto empty = project_folder([] { return std::optional<fs::path>(fs::path()); });
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(native_utf8(empty.value()),
            std::string("Documents") + kSep + "Brindlefox Games" + kSep + "The Hollow Tide");

  const std::string user = kWindows ? "C:\\Users\\ada" : "/home/ada";
  for (const std::string& given : {user, user + kSep}) {
    const auto folder = project_folder([&] { return std::optional<fs::path>(path_from_utf8(given)); });
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(native_utf8(folder.value()),
              user + kSep + "Documents" + kSep + "Brindlefox Games" + kSep + "The Hollow Tide")
        << given;
  }
}

// The platform's own lookup reads USERPROFILE on Windows and HOME on Linux, every time.
TEST(ProjectFolderTest, PlatformLookupReadsTheVariable) {
  const char* name = kWindows ? "USERPROFILE" : "HOME";
  const auto saved = platform::env(name);
  auto set = [&](const char* value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value);
#else
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
#endif
  };
  set("somewhere");
  EXPECT_EQ(platform::user_folder(), std::optional<fs::path>(fs::path("somewhere")));
  set("");
  EXPECT_EQ(platform::user_folder(), std::optional<fs::path>(fs::path()));
  set(nullptr);
  EXPECT_EQ(platform::user_folder(), std::nullopt);
  const auto unset = list_project_documents(DocumentsOptions{[] { return platform::user_folder(); }});
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error(), kNoUserFolder);
  set(saved ? saved->c_str() : nullptr);
}

#ifdef _WIN32
// The Documents folder moved elsewhere (to OneDrive, say) lives in the registry's User Shell
// Folders. Only Wine's own prefix is changed: on Windows this would move the person's Documents.
class MovedDocuments {
 public:
  static bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
  explicit MovedDocuments(const fs::path& to) {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD bytes = 0;
    if (RegQueryValueExW(key_, L"Personal", nullptr, &type_, nullptr, &bytes) == ERROR_SUCCESS) {
      saved_.emplace(bytes / sizeof(wchar_t) + 1, L'\0');
      if (RegQueryValueExW(key_, L"Personal", nullptr, &type_, reinterpret_cast<BYTE*>(saved_->data()), &bytes) !=
          ERROR_SUCCESS) {
        saved_.reset();
      }
    }
    set(REG_EXPAND_SZ, to.native());
  }
  ~MovedDocuments() {
    if (key_ == nullptr) return;
    if (saved_) {
      set(type_, saved_->c_str());
    } else {
      RegDeleteValueW(key_, L"Personal");
    }
    RegCloseKey(key_);
  }
  MovedDocuments(const MovedDocuments&) = delete;
  MovedDocuments& operator=(const MovedDocuments&) = delete;
  bool moved() const { return key_ != nullptr; }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  void set(DWORD type, const std::wstring& value) {
    RegSetValueExW(key_, L"Personal", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
  DWORD type_ = REG_EXPAND_SZ;
  std::optional<std::wstring> saved_;
};

// Windows' own answer for Documents is read, wherever it was moved, not the profile folder's.
TEST(ProjectFolderTest, WindowsFollowsTheDocumentsKnownFolder) {
  if (!MovedDocuments::under_wine()) GTEST_SKIP() << "moves Documents only in Wine's own prefix";
  const DocumentsOptions platform_lookups{.user_folder = [] { return platform::user_folder(); },
                                          .documents_folder = [] { return platform::documents_folder(); }};
  // Wine's Documents is in its prefix, whatever USERPROFILE says.
  const auto usual = platform::documents_folder();
  ASSERT_TRUE(usual.has_value());
  EXPECT_TRUE(usual->is_absolute());
  EXPECT_EQ(usual->filename(), L"Documents");

  const fs::path root = testing::unique_temp_folder();
  const fs::path profile = root / "profile";
  const fs::path moved = root / "OneDrive" / "Documents";
  Workspace::write(profile / "Documents" / "Brindlefox Games" / "The Hollow Tide" / "01 Originals" / "notes.txt",
                   "profile copy");
  Workspace::write(moved / "Brindlefox Games" / "The Hollow Tide" / "01 Originals" / "notes.txt", "moved copy");
  const auto saved_profile = platform::env("USERPROFILE");
  SetEnvironmentVariableW(L"USERPROFILE", profile.c_str());
  {
    MovedDocuments documents(moved);
    ASSERT_TRUE(documents.moved());
    EXPECT_EQ(platform::documents_folder(), std::optional<fs::path>(moved));
    auto read = read_project_document("notes.txt", platform_lookups);
    EXPECT_EQ(read.ok() ? read.value() : read.error(), "moved copy");
  }
  EXPECT_EQ(platform::documents_folder(), usual);
  SetEnvironmentVariableA("USERPROFILE", saved_profile ? saved_profile->c_str() : nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
}
#endif

// ---------------------------------------------------------------------------------------------
// Listing.

struct ListCase {
  const char* name;
  std::function<void(Workspace&)> setup;
  std::string expected;  // the answer's JSON, or the error text
};

class ListTest : public Workspace {
 protected:
  std::string answer(const DocumentsOptions& o) {
    auto r = list_project_documents(o);
    return r.ok() ? to_json(r.value()) : r.error();
  }
};

TEST_F(ListTest, AnswersTheInventory) {
  const std::string first =
      R"({"dropboxPath":"/Brindlefox Games/The Hollow Tide/Design/notes.txt","localRelativePath":"Design/notes.txt",)"
      R"("revisionId":null,"byteCount":18446744073709551615,"status":"synced"})";
  const std::string second =
      "{\"dropboxPath\":\"/Brindlefox Games/The Hollow "
      "Tide/Lore/caf\xC3\xA9.md\",\"localRelativePath\":\"Lore/caf\xC3\xA9.md\","
      R"("revisionId":"rev-2","byteCount":0,"status":"a \"new\" one"})";
  const std::vector<ListCase> cases = {
      {"no project folder", [](Workspace&) {}, "[]"},
      {"project without .vzk-project", [](Workspace& w) { fs::create_directories(w.originals()); }, "[]"},
      {".vzk-project without manifest.json", [](Workspace& w) { fs::create_directories(w.inventory().parent_path()); },
       "[]"},
      {"empty files", [](Workspace& w) { w.write_inventory(manifest_with("[]")); }, "[]"},
      {"two entries in both forms",
       [](Workspace& w) {
         w.write_inventory(manifest_with(std::string("[") + kEntryObject + ",\n" + kEntryArray + "]"));
       },
       "[" + first + "," + second + "]"},
      {"duplicates stay in order",
       [](Workspace& w) { w.write_inventory(manifest_with(std::string("[") + kEntryArray + "," + kEntryArray + "]")); },
       "[" + second + "," + second + "]"},
      {"a folder named manifest.json", [](Workspace& w) { fs::create_directories(w.inventory()); },
       "The local project inventory could not be read."},
      {"UTF-16 with its byte-order mark",
       [](Workspace& w) {
         const std::string text = manifest_with("[]");
         std::string utf16 = "\xFF\xFE";
         for (char c : text) {
           utf16 += c;
           utf16 += '\0';
         }
         w.write_inventory(utf16);
       },
       "The local project inventory could not be read."},
      {"bytes that are not UTF-8",
       [](Workspace& w) {
         std::string text = manifest_with("[]");
         text[20] = '\xE9';  // inside "The Hollow Tide"
         w.write_inventory(text);
       },
       "The local project inventory could not be read."},
      {"UTF-8 byte-order mark", [](Workspace& w) { w.write_inventory("\xEF\xBB\xBF" + manifest_with("[]")); },
       "The local project inventory is damaged and was not changed."},
      {"zero bytes", [](Workspace& w) { w.write_inventory(""); },
       "The local project inventory is damaged and was not changed."},
      {"entry without contentHash",
       [](Workspace& w) {
         std::string entry = kEntryObject;
         entry.replace(entry.find(R"("contentHash":"ab12",)"), 21, "");
         w.write_inventory(manifest_with(std::string("[") + kEntryArray + "," + entry + "]"));
       },
       "The local project inventory is damaged and was not changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(user_, ec);
    fs::create_directories(user_);
    c.setup(*this);
    EXPECT_EQ(answer(options()), c.expected);
  }
}

TEST_F(ListTest, UserFolderEndingInASeparator) {
  write_inventory(manifest_with(std::string("[") + kEntryArray + "]"));
  DocumentsOptions o = options();
  o.user_folder = [user = user_] {
    return std::optional<fs::path>(fs::path(user.native() + fs::path::value_type(kSep[0])));
  };
  const auto folder = project_folder(o.user_folder);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder.value().native().find(fs::path(std::string(kSep) + kSep).native()), fs::path::string_type::npos);
  EXPECT_EQ(answer(o).substr(0, 16), R"([{"dropboxPath":)");
}

TEST_F(ListTest, UnsetUserFolderWinsOverAnInventory) {
  write_inventory(manifest_with("[]"));
  DocumentsOptions o = options();
  o.user_folder = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(answer(o), kNoUserFolder);
}

// Documents moved elsewhere (to OneDrive, say): the system's answer is the folder read, the one
// in the user folder is left alone; without an answer the user folder's Documents is read.
TEST_F(ListTest, TheDocumentsFolderTheSystemNamesComesFirst) {
  write_inventory(manifest_with(std::string("[") + kEntryArray + "]"));
  write(user_ / "Documents" / "Brindlefox Games" / "The Hollow Tide" / "01 Originals" / "notes.txt", "old copy");
  const fs::path moved = root_ / "OneDrive" / "Documents";
  const fs::path moved_project = moved / "Brindlefox Games" / "The Hollow Tide";
  write(moved_project / ".vzk-project" / "manifest.json", manifest_with(std::string("[") + kEntryObject + "]"));
  write(moved_project / "01 Originals" / "notes.txt", "moved copy");

  DocumentsOptions o = options();
  o.documents_folder = [moved] { return std::optional<fs::path>(moved); };
  ASSERT_EQ(project_folder(o).value(), moved_project);
  EXPECT_NE(answer(o).find("Design/notes.txt"), std::string::npos) << answer(o);
  auto read = read_project_document("notes.txt", o);
  EXPECT_EQ(read.ok() ? read.value() : read.error(), "moved copy");
  // The user folder is not needed then.
  o.user_folder = [] { return std::optional<fs::path>(); };
  EXPECT_NE(answer(o).find("Design/notes.txt"), std::string::npos) << answer(o);

  o = options();
  o.documents_folder = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(project_folder(o).value(), project());
  EXPECT_NE(answer(o).find("Lore/caf"), std::string::npos) << answer(o);
  read = read_project_document("notes.txt", o);
  EXPECT_EQ(read.ok() ? read.value() : read.error(), "old copy");
  o.user_folder = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(answer(o), kNoUserFolder);
}

TEST_F(ListTest, LargerThanTheCapIsUnreadable) {
  const std::string text = manifest_with(std::string("[") + kEntryArray + "]");
  write_inventory(text);
  DocumentsOptions o = options();
  o.max_file_bytes = text.size();
  EXPECT_EQ(answer(o).substr(0, 2), "[{");
  o.max_file_bytes = text.size() - 1;
  EXPECT_EQ(answer(o), "The local project inventory could not be read.");
}

TEST_F(ListTest, ReadInventoryFallsBackToTheDefault) {
  // The inventory vanished between the two existence tests.
  const auto before = std::chrono::system_clock::now();
  const auto read = read_inventory(project());
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(read.ok());
  const WorkspaceManifest& m = read.value();
  EXPECT_EQ(m.project_name, "The Hollow Tide");
  EXPECT_EQ(m.dropbox_root, "/Brindlefox Games/The Hollow Tide");
  EXPECT_EQ(m.workspace_path, native_utf8(project()));
  EXPECT_FALSE(m.last_download_at.has_value());
  EXPECT_FALSE(m.upload_enabled);
  EXPECT_TRUE(m.files.empty());
  const auto seconds = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  const long long created = std::stoll(m.created_at);
  EXPECT_GE(created, seconds(before));
  EXPECT_LE(created, seconds(after));
  EXPECT_EQ(m.created_at, std::to_string(created));  // digits only, no leading zeros

  using std::chrono::milliseconds;
  const std::chrono::system_clock::time_point epoch{};
  EXPECT_EQ(default_inventory(project(), epoch + milliseconds(1999)).created_at, "1");
  EXPECT_EQ(default_inventory(project(), epoch).created_at, "0");
  EXPECT_EQ(default_inventory(project(), epoch - milliseconds(1500)).created_at, "0");
}

// Makes a link at `at` to `target`; false where the system (or Wine) cannot.
bool make_link(const fs::path& target, const fs::path& at, bool folder) {
#ifdef _WIN32
  // The C++ library of mingw makes no links; the system call does where it is allowed.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return CreateSymbolicLinkW(at.c_str(), target.c_str(), flags) != 0;
#endif
  std::error_code ec;
  if (folder) {
    fs::create_directory_symlink(target, at, ec);
  } else {
    fs::create_symlink(target, at, ec);
  }
  return !ec;
}

// Whether this system makes folder links and follows them in paths (Wine makes them but does not
// follow them, so there a link cannot lead anywhere to begin with).
bool links_work(const fs::path& scratch) {
  Workspace::write(scratch / "probe-target" / "probe.txt", "probe");
  return make_link(scratch / "probe-target", scratch / "probe-link", true) &&
         platform::path_exists(scratch / "probe-link" / "probe.txt");
}

TEST_F(ListTest, RefusesLinksBelowTheWorkspace) {
  if (!links_work(root_)) GTEST_SKIP() << "links cannot be made or followed here";
  const std::string listed = manifest_with(std::string("[") + kEntryArray + "]");
  const fs::path elsewhere = root_ / "elsewhere";
  write(elsewhere / kInventoryFile, listed);
  const fs::path inventory_folder = inventory().parent_path();
  fs::create_directories(project());

  // A linked inventory folder, then a linked inventory file: both lead outside the workspace.
  ASSERT_TRUE(make_link(elsewhere, inventory_folder, true));
  EXPECT_EQ(answer(options()), "The local project inventory could not be read.");
  fs::remove(inventory_folder);
  fs::create_directories(inventory_folder);
  ASSERT_TRUE(make_link(elsewhere / kInventoryFile, inventory(), false));
  EXPECT_EQ(answer(options()), "The local project inventory could not be read.");

  // A dangling link is no inventory.
  fs::remove(elsewhere / kInventoryFile);
  EXPECT_EQ(answer(options()), "[]");

  // The workspace itself may be reached through a link.
  fs::remove(inventory());
  write_inventory(listed);
  const fs::path moved = root_ / "moved-user";
  fs::rename(user_, moved);
  ASSERT_TRUE(make_link(moved, user_, true));
  EXPECT_EQ(answer(options()).substr(0, 2), "[{");
}

#ifndef _WIN32
TEST_F(ListTest, SpecialFilesOnLinux) {
  // A pipe is refused at once, with no wait for a writer.
  fs::create_directories(inventory().parent_path());
  ASSERT_EQ(mkfifo(inventory().c_str(), 0600), 0);
  EXPECT_EQ(answer(options()), "The local project inventory could not be read.");
}
#endif

// ---------------------------------------------------------------------------------------------
// The document reader.

TEST(PathSafetyTest, ExamplesTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"notes.txt", true},
      {"Design/notes.txt", true},
      {"Design\\notes.txt", true},
      {"Design//notes.txt", true},
      {"Design/./notes.txt", true},
      {"Design/.", true},
      {"Design/", true},
      {".", false},
      {"./notes.txt", false},
      {".\\notes.txt", false},
      {"..", false},
      {"../notes.txt", false},
      {"Design/../notes.txt", false},
      {"Design/..", false},
      {"Design\\..\\notes.txt", false},
      {"/notes.txt", false},
      {"\\notes.txt", false},
      {"\\\\server\\share\\notes.txt", false},
      {"//server/share/notes.txt", false},
      {"C:notes.txt", false},
      {"C:\\notes.txt", false},
      {"c:/notes.txt", false},
      {".../notes.txt", true},
      {"1:notes.txt", true},
      {"Design/a:b", true},
      {"Design/.hidden", true},
      {"Ünïcode name/ spaced .txt", true},
      {std::string("notes.txt\0.exe", 14), false},
      {std::string("\0", 1), false},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_relative_path(path), safe) << path;
}

class ReaderTest : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    write_document("notes.txt", "top level");
    write_document("Design/notes.txt", "design notes\r\nline two\n");
    fs::create_directories(originals() / "Empty folder");
  }
  std::string answer(std::string_view path, const DocumentsOptions& o) {
    auto r = read_project_document(path, o);
    return r.ok() ? "text:" + r.value() : r.error();
  }
  std::string answer(std::string_view path) { return answer(path, options()); }
};

constexpr const char* kUnsafe = "That project file path is unsafe.";
constexpr const char* kUnreadable = "That project file could not be read from the local workspace.";

TEST_F(ReaderTest, ReadsByThePathTable) {
  const std::string design = "text:design notes\r\nline two\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.txt", "text:top level"},
      {"Design/notes.txt", design},
      {"Design\\notes.txt", design},
      {"Design//notes.txt", design},
      {"Design/./notes.txt", design},
      {"Design/", kUnreadable},
      {"Design/.", kUnreadable},
      {"Empty folder", kUnreadable},
      {"missing.txt", kUnreadable},
      {"Design/missing/notes.txt", kUnreadable},
      {"notes.txt/", kUnreadable},
      {"", kUnsafe},
      {".", kUnsafe},
      {"./notes.txt", kUnsafe},
      {".\\notes.txt", kUnsafe},
      {"..", kUnsafe},
      {"../notes.txt", kUnsafe},
      {"Design/../notes.txt", kUnsafe},  // refused even though it stays inside
      {"Design/..", kUnsafe},
      {"/notes.txt", kUnsafe},
      {"\\notes.txt", kUnsafe},
      {"\\\\server\\share\\notes.txt", kUnsafe},
      {"//server/share/notes.txt", kUnsafe},
      {"C:notes.txt", kUnsafe},
      {"C:\\notes.txt", kUnsafe},
      {"c:/notes.txt", kUnsafe},
      {std::string("notes.txt\0.bak", 14), kUnsafe},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(answer(path), expected) << path;
}

TEST_F(ReaderTest, KeepsTheBytesAsTheyAre) {
  write_document("bom.txt", "\xEF\xBB\xBFhello");
  write_document("empty.txt", "");
  write_document("utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
  write_document("latin1.txt", "caf\xE9");
  write_document("Lore/caf\xC3\xA9 \xE2\x80\x94 notes.md", "\xE2\x80\x9Cquoted\xE2\x80\x9D");
  EXPECT_EQ(answer("bom.txt"), "text:\xEF\xBB\xBFhello");  // U+FEFF stays
  EXPECT_EQ(answer("empty.txt"), "text:");
  EXPECT_EQ(answer("utf16.txt"), kUnreadable);
  EXPECT_EQ(answer("latin1.txt"), kUnreadable);
  EXPECT_EQ(answer("Lore/caf\xC3\xA9 \xE2\x80\x94 notes.md"), "text:\xE2\x80\x9Cquoted\xE2\x80\x9D");
}

TEST_F(ReaderTest, UnsetUserFolderComesFirst) {
  DocumentsOptions o = options();
  o.user_folder = [] { return std::optional<fs::path>(); };
  for (const char* path : {"notes.txt", "", "../x", "C:\\x"}) {
    EXPECT_EQ(answer(path, o), kNoUserFolder) << path;
  }
}

TEST_F(ReaderTest, NeedsNoInventory) {
  EXPECT_FALSE(fs::exists(inventory()));
  EXPECT_EQ(answer("notes.txt"), "text:top level");
}

TEST_F(ReaderTest, LargerThanTheCapIsUnreadable) {
  DocumentsOptions o = options();
  o.max_file_bytes = 9;  // "top level"
  EXPECT_EQ(answer("notes.txt", o), "text:top level");
  o.max_file_bytes = 8;
  EXPECT_EQ(answer("notes.txt", o), kUnreadable);
}

TEST_F(ReaderTest, NamesThatArePlainOnlyOnLinux) {
  if (!kWindows) {
    write_document("1:notes.txt", "colon");
    write_document("Design/a:b", "stream-like");
    write_document(".../notes.txt", "dots");
    write_document("CON", "console-like");
    EXPECT_EQ(answer("1:notes.txt"), "text:colon");
    EXPECT_EQ(answer("Design/a:b"), "text:stream-like");
    EXPECT_EQ(answer(".../notes.txt"), "text:dots");
    EXPECT_EQ(answer("CON"), "text:console-like");
  } else {
    // Streams and device names pass the path test, but nothing of them is opened or read.
    for (const char* path : {"1:notes.txt", "Design/a:b", "notes.txt::$DATA", "CON", "nul.txt", "Design/com1.log",
                             "aux ", "LPT9", "CONOUT$"}) {
      EXPECT_EQ(answer(path), kUnreadable) << path;
    }
    EXPECT_EQ(answer("console.txt"), kUnreadable);  // only whole device names are reserved
    // However Windows reads "...", the result must not leave "01 Originals" or read the file above.
    EXPECT_NE(answer(".../notes.txt"), "text:top level");
  }
}

TEST_F(ReaderTest, ReadsBeyondTheClassicPathLimit) {
  const std::string part(100, 'x');
  const std::string deep = part + "/" + part + "/" + part + "/notes.txt";
  write_document(deep, "deep");
  ASSERT_GT((originals() / path_from_utf8(deep)).native().size(), 300u);
  EXPECT_EQ(answer(deep), "text:deep");
}

// Parts that only look like plain names to the test, however the system resolves them, never
// reach a file above "01 Originals".
TEST_F(ReaderTest, NeverReadsAboveTheOriginals) {
  write(root_ / "secret.txt", "outside");
  const std::string up6 = "a/.. /.. /.. /.. /.. /.. /secret.txt";
  for (const std::string& path :
       {up6, std::string("a/... /... /... /... /... /... /secret.txt"),
        std::string("a/.../.../.../.../.../.../secret.txt"), std::string("a\\.. \\.. \\.. \\.. \\.. \\.. \\secret.txt"),
        std::string("a/../../../../../../secret.txt")}) {
    const std::string got = answer(path);
    EXPECT_TRUE(got == kUnsafe || got == kUnreadable) << path << " -> " << got;
  }
}

// A link in any part below the workspace is refused, wherever it points; the workspace itself
// may be reached through one.
TEST_F(ReaderTest, RefusesLinksInEveryPart) {
  if (!links_work(root_)) GTEST_SKIP() << "links cannot be made or followed here";
  write(root_ / "outside" / "secret.txt", "outside");
  ASSERT_TRUE(make_link(root_ / "outside", originals() / "out", true));
  ASSERT_TRUE(make_link(originals() / "Design", originals() / "Alias", true));
  ASSERT_TRUE(make_link(root_ / "outside" / "secret.txt", originals() / "Design" / "leak.txt", false));
  for (const char* path : {"out/secret.txt", "out\\secret.txt", "Alias/notes.txt", "Design/leak.txt"}) {
    EXPECT_EQ(answer(path), kUnreadable) << path;
  }
  EXPECT_EQ(answer("Design/notes.txt"), "text:design notes\r\nline two\n");

  // "01 Originals" itself as a link.
  const fs::path real = root_ / "real-originals";
  fs::rename(originals(), real);
  ASSERT_TRUE(make_link(real, originals(), true));
  EXPECT_EQ(answer("notes.txt"), kUnreadable);
  fs::remove(originals());
  fs::rename(real, originals());

  const fs::path moved = root_ / "moved-user";
  fs::rename(user_, moved);
  ASSERT_TRUE(make_link(moved, user_, true));
  EXPECT_EQ(answer("notes.txt"), "text:top level");
}

#ifndef _WIN32
TEST_F(ReaderTest, LinksAndSpecialFilesOnLinux) {
  const fs::path secret = root_ / "secret.txt";
  write(secret, "outside");
  fs::create_symlink(secret, originals() / "leak.txt");
  fs::create_symlink(originals() / "notes.txt", originals() / "alias.txt");
  ASSERT_EQ(mkfifo((originals() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(answer("leak.txt"), kUnreadable);
  EXPECT_EQ(answer("alias.txt"), kUnreadable);  // links are not followed, even inside
  EXPECT_EQ(answer("pipe"), kUnreadable);       // refused at once, no wait for a writer
  EXPECT_EQ(answer("Design\\..\\..\\secret.txt"), kUnsafe);
}
#endif

TEST_F(ReaderTest, RelativeUserFolderStaysInside) {
  // An empty or relative user folder is taken against the current folder.
  const fs::path saved = fs::current_path();
  fs::current_path(user_);
  DocumentsOptions o = options();
  o.user_folder = [] { return std::optional<fs::path>(fs::path()); };
  EXPECT_EQ(answer("Design/notes.txt", o), "text:design notes\r\nline two\n");
  fs::create_directories(user_ / "sub");
  o.user_folder = [] { return std::optional<fs::path>(fs::path("sub/..")); };
  EXPECT_EQ(answer("notes.txt", o), "text:top level");
  fs::current_path(saved);
}

}  // namespace
}  // namespace parlowick::documents
