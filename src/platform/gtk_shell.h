// The window shell on GTK 3 and WebKitGTK 4.1. The page comes from a custom URI scheme that serves
// files compiled into the program; the page's commands arrive through a script message handler
// that answers each call; events reach the page as calls of its function `__qlxEvent(name,
// payload)` with both as arguments. Every GTK and WebKit call is made on the main thread: other
// threads post to one ordered queue.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_shell.h"

namespace qlx::platform {

// A file the scheme serves; its bytes live as long as the program.
struct ServedFile {
  std::string content_type;
  std::string bytes;
};

struct GtkShellConfig {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // The page is loaded from "<scheme>://localhost/<start_page>".
  std::string scheme = "qlx";
  std::string start_page = "index.html";
  std::string content_security_policy;
  // Where the web view keeps its data (local storage), across restarts.
  std::filesystem::path web_data_dir;
  // Lets WebKitWebDriver drive the window (end-to-end tests), with the scripted dialogs and drops
  // of automation.h.
  bool automation = false;
  // Under automation only: the file of scripted dialog answers; the desktop's dialogs otherwise.
  std::optional<std::filesystem::path> dialog_script;
  std::function<std::optional<ServedFile>(std::string_view path)> serve;
};

std::unique_ptr<WindowShell> make_gtk_shell(GtkShellConfig config);

// The name of the script message handler the page posts its commands to:
// `window.webkit.messageHandlers.qlx.postMessage({cmd, args})` answers a promise.
inline constexpr const char* kMessageHandlerName = "qlx";

}  // namespace qlx::platform
