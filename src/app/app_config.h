// The application's built-in configuration: its identifier, names, version and window.
#pragma once

#include <string_view>

namespace qlx::app {

// Names the per-user data folder and the keychain entry of the matter key.
inline constexpr std::string_view kAppIdentifier = "com.Tallowmere.pdftools";
inline constexpr std::string_view kProductName = "Corvane PDF Tools";
// Also the version of usage reports, update checks and the redaction log's header.
inline constexpr std::string_view kAppVersion = QLX_APP_VERSION;
// The data folder's fallback in the temporary folder, followed by "-<uid>".
inline constexpr std::string_view kFallbackFolderPrefix = "corvane-pdf-tools";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kStartPage = "index.html";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 780;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 560;
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

inline constexpr std::string_view kConfirmQuitEvent = "app://confirm-quit";

}  // namespace qlx::app
