// The shell's web extension, loaded by WebKit into each web process. A raw answer reaches the page
// faster as one message from the shell than as text or a fetch from the program's scheme (which
// WebKit reads a few kilobytes at a time): this turns that message into an ArrayBuffer in the page
// and hands it to the bridge script's pending call. It acts only in the top frame of a document of
// the program's own origin (given by the shell at start), and only on messages from the shell.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "shell/gtk/web_extension_messages.hpp"

namespace {

using namespace parlowick::shell;

std::string g_origin;  // e.g. "parlowick://localhost"

// The document in a page's top frame: each new window object there is a new one. `context` is its
// script context while it is of the program's own origin.
struct PageDocument {
  ~PageDocument() { forget(); }
  void forget() {
    if (context != nullptr) g_object_unref(context);
    context = nullptr;
  }
  guint64 number = 0;
  JSCContext* context = nullptr;
};

bool own_origin(const char* uri) {
  if (uri == nullptr || g_origin.empty()) return false;
  const std::string_view address(uri);
  if (!address.starts_with(g_origin)) return false;
  const auto rest = address.substr(g_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

PageDocument* document_of(WebKitWebPage* page) {
  return static_cast<PageDocument*>(g_object_get_data(G_OBJECT(page), "parlowick-document"));
}

void window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  auto* document = document_of(page);
  if (document == nullptr || !webkit_frame_is_main_frame(frame)) return;
  ++document->number;
  document->forget();
  if (!own_origin(webkit_frame_get_uri(frame))) return;
  document->context = webkit_frame_get_js_context_for_script_world(frame, world);
  WebKitUserMessage* ready = webkit_user_message_new(kExtensionReadyMessage, g_variant_new("(t)", document->number));
  webkit_web_page_send_message_to_view(page, ready, nullptr, nullptr, nullptr);
}

// Fills in a new buffer's memory in one step: touched page by page, the copy into it would take a
// page fault each, several times the copy itself.
void populate(void* target, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(target) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(target) + size + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // at worst a no-op
}

// Reads the memory file through a mapping made whole in one step: read() from it took as long or
// longer in the web process, and varied more.
bool read_all(int fd, std::uint8_t* target, std::size_t size) {
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) return false;
  std::memcpy(target, mapped, size);
  munmap(mapped, size);
  return true;
}

// Copies the bytes (from the message, or from its memory file `fd` when not negative) into a new
// ArrayBuffer of the page (WebKit refuses buffers over memory it does not own) and gives it to the
// bridge, which checks the secret and settles the call.
void hand_to_bridge(JSCContext* context, const char* secret, const char* token, GVariant* bytes, int fd) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(bytes, &size, 1);
  bool filled = true;
  if (fd >= 0) {
    struct stat file {};
    filled = fstat(fd, &file) == 0 && file.st_size >= 0;
    size = filled ? static_cast<gsize>(file.st_size) : 0;
  }
  JSCValue* bridge = jsc_context_get_value(context, "__PARLOWICK__");
  if (jsc_value_is_object(bridge)) {
    JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    if (size > 0) {
      gsize length = 0;
      auto* target = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, &length));
      populate(target, size);
      if (fd >= 0) {
        filled = read_all(fd, target, size);
      } else {
        std::memcpy(target, data, size);
      }
    }
    // Bytes it could not read reject the call rather than leave it waiting.
    JSCValue* buffer = filled ? jsc_value_typed_array_get_buffer(array) : jsc_value_new_null(context);
    JSCValue* result = jsc_value_object_invoke_method(bridge, "__bytes", G_TYPE_STRING, secret, G_TYPE_STRING, token,
                                                      JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
    g_object_unref(buffer);
    g_object_unref(array);
    jsc_context_clear_exception(context);
  }
  g_object_unref(bridge);
}

gboolean message_received(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kHandBytesMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  auto* document = document_of(page);
  if (params == nullptr || document == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tssay)"))) {
    return TRUE;
  }
  guint64 number = 0;
  const char* secret = nullptr;
  const char* token = nullptr;
  GVariant* bytes = nullptr;
  g_variant_get(params, "(t&s&s@ay)", &number, &secret, &token, &bytes);
  // Bytes for a document that has gone are dropped.
  if (number == document->number && document->context != nullptr && own_origin(webkit_web_page_get_uri(page))) {
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    const int fd =
        files != nullptr && g_unix_fd_list_get_length(files) == 1 ? g_unix_fd_list_get(files, 0, nullptr) : -1;
    hand_to_bridge(document->context, secret, token, bytes, fd);
    if (fd >= 0) close(fd);
  }
  g_variant_unref(bytes);
  return TRUE;
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* document = new PageDocument;
  // Numbers start anywhere, so that a document of an earlier web process is never taken for one of
  // this process.
  document->number = (static_cast<guint64>(g_random_int()) << 32) | g_random_int();
  g_object_set_data_full(
      G_OBJECT(page), "parlowick-document", document, +[](gpointer p) { delete static_cast<PageDocument*>(p); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(message_received), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  auto* value = const_cast<GVariant*>(data);
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return;
  g_origin = g_variant_get_string(value, nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_cleared), nullptr);
}
