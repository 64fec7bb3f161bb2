#pragma once
// A throwaway user folder with the maker's workspace below it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "documents/project_documents.hpp"
#include "platform/system.hpp"

namespace parlowick::documents::testing {

namespace fs = std::filesystem;

inline fs::path unique_temp_folder() {
  std::random_device random;
  const auto tag = std::to_string(random()) + std::to_string(random());
  fs::path folder = platform::temp_dir() / ("parlowick-docs-" + tag);
  fs::create_directories(folder);
  return folder;
}

class Workspace : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = unique_temp_folder();
    user_ = root_ / "user";
    fs::create_directories(user_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path project() const { return *project_folder(lookup()); }
  fs::path originals() const { return join(project(), path_from_utf8(kOriginalsFolder)); }
  fs::path inventory() const { return inventory_path(project()); }

  UserFolderLookup lookup() const {
    return [user = user_] { return std::optional<fs::path>(user); };
  }
  DocumentsOptions options() const {
    DocumentsOptions o;
    o.user_folder = lookup();
    return o;
  }

  static void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  void write_inventory(std::string_view text) const { write(inventory(), text); }
  void write_document(std::string_view relative_utf8, std::string_view bytes) const {
    write(originals() / path_from_utf8(relative_utf8), bytes);
  }

  fs::path root_;
  fs::path user_;
};

}  // namespace parlowick::documents::testing
