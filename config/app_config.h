// The application's packaged configuration: identity, its one window, the
// page's content security policy, the event sent to the page and the
// deployment values of the service. One place for each value; everything else
// reads it from here (the name and version come from the build).
#pragma once

#include <string_view>

#include "app_version.h"  // kShortName, kVersion and kUserAgent, from the build

namespace ludrix::config {

// Identity
inline constexpr std::string_view kProductName = "Ludrix";
// Reverse-DNS identifier: the D-Bus name of the running instance and the
// keychain service of the token item.
inline constexpr std::string_view kAppId = "app.ludrix.tray";
inline constexpr std::string_view kDescription =
    "Ludrix Tray — read-only menubar surface over the Ludrix v1 read API";

// The service deployment
inline constexpr std::string_view kDefaultOrigin = "https://ludrix.app";
// A pasted token with this prefix can write, and is refused before it is stored.
inline constexpr std::string_view kWriteTokenPrefix = "lud_w_";
inline constexpr std::string_view kBaseUrlEnv = "LUDRIX_TRAY_BASE_URL";

// Keychain item
inline constexpr std::string_view kKeychainService = kAppId;
inline constexpr std::string_view kKeychainAccount = "api-token";

// The popover window
struct WindowConfig {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width, height;
  int min_width, min_height;
  int max_width;  // no maximum height
  bool centred, decorations, resizable, focus, always_on_top, skip_taskbar;
};
inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .page = "index.html",
    .title = "Ludrix",
    .width = 380,
    .height = 620,
    .min_width = 340,
    .min_height = 480,
    .max_width = 520,
    .centred = true,
    .decorations = true,
    .resizable = true,
    .focus = true,
    .always_on_top = false,
    .skip_taskbar = false,
};

// The page is served from this custom scheme; its origin is 'self' for the
// policy below. The bridge speaks script messages, not HTTP, so the http
// origin at the end of connect-src is only ever loopback and never used.
inline constexpr std::string_view kAssetScheme = "ludrix";
inline constexpr std::string_view kAssetOrigin = "ludrix://localhost";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src 'self' ipc: http://ipc.localhost";

// Names the page's scripts spell too (web/bridge.js, web/app.js). The page's
// tests take them from here (tests/web/bridge.test.js, page-controller.test.js)
// and drive the scripts with them, so a name changed on one side only fails.
// The script message handler the page's bridge posts its calls to.
inline constexpr std::string_view kBridgeHandler = "ludrixBridge";
// The one event the backend emits to the page.
inline constexpr std::string_view kRefreshEvent = "ludrix://refresh";
// The two page functions the bridge script defines: a call's answer (id,
// outcome, payload, generation) and an event (event, payload).
inline constexpr std::string_view kSettleFunction = "__ludrixSettle";
inline constexpr std::string_view kDispatchFunction = "__ludrixDispatch";
// The bridge's answer to a reply that cannot travel to the page as text (not
// UTF-8, or a NUL inside), and the page's own text for a reply it cannot read.
inline constexpr std::string_view kUnreadableReplyMessage = "The reply could not be read.";

}  // namespace ludrix::config
