// Development switches: honoured only by development builds, whatever the command line and the
// environment say.

#include <gtest/gtest.h>

#include <map>

#include "app/dev_options.hpp"

namespace parlowick::app {
namespace {

updater::EnvReader env_of(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DevOptions, OnlyDevelopmentBuildsHonourThem) {
  const std::vector<std::string> args{"parlowick", "--automation"};
  const auto env = env_of({{"PARLOWICK_UPDATE_CA_FILE", "/tmp/ca.pem"},
                           {"PARLOWICK_UPDATE_PACKAGE_PROGRAM", "/tmp/copy/parlowick"}});

  const DevOptions release = dev_options(false, args, env);
  EXPECT_FALSE(release.automation);
  EXPECT_FALSE(release.update_ca_file);
  EXPECT_FALSE(release.update_package_program);

  const DevOptions dev = dev_options(true, args, env);
  EXPECT_TRUE(dev.automation);
  EXPECT_EQ(dev.update_ca_file, std::filesystem::path("/tmp/ca.pem"));
  EXPECT_EQ(dev.update_package_program, std::filesystem::path("/tmp/copy/parlowick"));
}

TEST(DevOptions, NothingAskedNothingGiven) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  for (const Case& c : {Case{{"parlowick"}, {}}, Case{{"parlowick", "automation", "-automation"}, {}},
                        Case{{"parlowick"}, {{"PARLOWICK_UPDATE_CA_FILE", ""}}}}) {
    const DevOptions o = dev_options(true, c.args, env_of(c.env));
    EXPECT_FALSE(o.automation);
    EXPECT_FALSE(o.update_ca_file);
  }
  EXPECT_FALSE(dev_options(true, {"parlowick"}, nullptr).automation);
}

}  // namespace
}  // namespace parlowick::app
