#include "shell/config.hpp"

#include <gtest/gtest.h>

namespace parlowick::shell {
namespace {

TEST(ShellConfig, MainWindowIsTheBar) {
  const auto windows = startup_windows();
  ASSERT_EQ(windows.size(), 1u);
  const auto& main = windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Parlowick");
  EXPECT_EQ(main.width, 652);
  EXPECT_EQ(main.height, 92);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_TRUE(main.always_on_top);
  EXPECT_FALSE(main.skip_taskbar);
  EXPECT_FALSE(main.drag_drop);
  EXPECT_TRUE(main.resizable);
}

TEST(ShellConfig, Identity) {
  EXPECT_EQ(kIdentity.product_name, "Parlowick");
  EXPECT_EQ(kIdentity.version, "1.2.2");
  EXPECT_EQ(kIdentity.identifier, "com.brindlefox.parlowick");
  EXPECT_EQ(kSecurityPolicy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; media-src 'self' blob:; "
            "connect-src 'self' ipc:");
}

TEST(ShellConfig, PageAddressAndOrigins) {
  EXPECT_EQ(page_url("index.html", false), "parlowick://localhost/index.html");
  EXPECT_EQ(page_url("/index.html", false), "parlowick://localhost/index.html");
  EXPECT_EQ(page_url("index.html", true), "http://127.0.0.1:4173/index.html");
  EXPECT_EQ(page_url("index.html", false, kWebViewPageOrigin), "https://parlowick.localhost/index.html");
  EXPECT_EQ(page_url("index.html", true, kWebViewPageOrigin), "http://127.0.0.1:4173/index.html");

  EXPECT_EQ(origin_of("parlowick://localhost/index.html?x#y"), "parlowick://localhost");
  EXPECT_EQ(origin_of("PARLOWICK://LocalHost"), "parlowick://localhost");
  EXPECT_EQ(origin_of("http://127.0.0.1:4173/"), "http://127.0.0.1:4173");
  EXPECT_EQ(origin_of("about:blank"), "");
  EXPECT_EQ(origin_of(""), "");

  EXPECT_TRUE(is_own_origin("parlowick://localhost", false));
  EXPECT_FALSE(is_own_origin("parlowick://localhost.evil.example", false));
  EXPECT_FALSE(is_own_origin("https://example.com", false));
  // The development server counts only when the build chose to use it.
  EXPECT_FALSE(is_own_origin("http://127.0.0.1:4173", false));
  EXPECT_TRUE(is_own_origin("http://127.0.0.1:4173", true));
  // A backend that serves the page elsewhere owns that origin instead.
  EXPECT_TRUE(is_own_origin("https://parlowick.localhost", false, kWebViewPageOrigin));
  EXPECT_FALSE(is_own_origin("parlowick://localhost", false, kWebViewPageOrigin));
  EXPECT_FALSE(is_own_origin("https://parlowick.localhost", false));
  EXPECT_FALSE(is_own_origin("http://localhost:4174", true));
}

struct AccessCase {
  const char* operation;
  bool main;
  bool update;
};

TEST(ShellAccess, GrantsPerWindow) {
  const AccessCase cases[] = {
      {"plugin:window|unmaximize", true, false},
      {"plugin:window|set_decorations", true, false},
      {"plugin:window|set_shadow", true, false},
      {"plugin:window|set_resizable", true, false},
      {"plugin:window|scale_factor", true, true},
      {"plugin:window|set_size", true, true},
      {"plugin:window|set_always_on_top", true, false},
      {"plugin:window|set_visible_on_all_workspaces", true, false},
      {"plugin:window|set_focusable", true, false},
      {"plugin:window|start_dragging", true, false},
      {"plugin:window|close", true, true},
      {"plugin:event|listen", true, true},
      {"plugin:event|unlisten", true, true},
      {"plugin:clipboard-manager|read_text", true, false},
      {"plugin:clipboard-manager|write_text", true, false},
      {"plugin:global-shortcut|register", true, false},
      {"plugin:global-shortcut|unregister", true, false},
      {"plugin:global-shortcut|unregister_all", true, false},
      {"plugin:global-shortcut|is_registered", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_TRUE(is_shell_operation(c.operation));
    EXPECT_EQ(!refuse_call(c.operation, "main", true).has_value(), c.main);
    EXPECT_EQ(!refuse_call(c.operation, "update", true).has_value(), c.update);
    // A window the configuration does not know holds nothing.
    EXPECT_TRUE(refuse_call(c.operation, "main2", true).has_value());
    // A page from any other origin gets nothing, whatever its window.
    EXPECT_TRUE(refuse_call(c.operation, "main", false).has_value());
    EXPECT_TRUE(refuse_call(c.operation, "update", false).has_value());
  }
}

TEST(ShellAccess, RefusalNamesTheOperationAndItsGrant) {
  EXPECT_EQ(refuse_call("plugin:window|start_dragging", "update", true),
            "plugin:window|start_dragging not allowed on window \"update\" (it needs "
            "core:window:allow-start-dragging)");
  EXPECT_EQ(refuse_call("plugin:clipboard-manager|read_text", "update", true),
            "plugin:clipboard-manager|read_text not allowed on window \"update\" (it needs "
            "clipboard-manager:allow-read-text)");
  const auto foreign = refuse_call("plugin:window|close", "main", false);
  ASSERT_TRUE(foreign);
  EXPECT_NE(foreign->find("plugin:window|close"), std::string::npos);
}

TEST(ShellAccess, OperationsThePageDoesNotUseDoNotExist) {
  for (const char* name : {"plugin:window|maximize", "plugin:window|set_focus", "plugin:app|version",
                           "plugin:event|emit", "plugin:window|Close", "plugin:window|close ", "plugin:fs|read"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_shell_operation(name));
    EXPECT_EQ(refuse_call(name, "main", true), "Command " + std::string(name) + " not found");
  }
}

TEST(ShellAccess, ProgramCommandsNeedOnlyTheOwnOrigin) {
  EXPECT_FALSE(refuse_call("update_later", "update", true));
  EXPECT_FALSE(refuse_call("capture_typing_target", "main", true));
  EXPECT_FALSE(refuse_call("no_such_command", "main", true));  // the dispatcher answers "not found"
  EXPECT_TRUE(refuse_call("update_later", "main", false));
}

}  // namespace
}  // namespace parlowick::shell
