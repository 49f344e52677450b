#include "main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <string>
#include <utility>

#include "app_config.h"
#include "assets.h"
#include "bridge.h"
#include "platform/backend.h"
#include "shell/own_origin.h"
#include "web_sandbox.h"
#include "window_menu.h"

namespace ludrix::platform {
namespace {

constexpr auto& kWindow = config::kMainWindow;
// No maximum height: X11 size hints need a number, so one no screen reaches.
constexpr int kUnboundedHeight = G_MAXSHORT;

using GBytesPtr = GHandle<GBytes, g_bytes_unref>;

void finish_not_found(WebKitURISchemeRequest* request) {
  GErrorPtr error;
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Serves the page's files from the tables compiled into the binary, each
// with the content security policy as a real response header.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_own_origin(uri)) return finish_not_found(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = load_web_asset(path ? path : "/");
  if (!asset) return finish_not_found(request);

  const GBytesPtr bytes(g_bytes_new(asset->body.data(), asset->body.size()));
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(config::kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void register_scheme(WebKitWebContext* context) {
  const std::string scheme(config::kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

// Only the app's own origin may be shown; every other navigation, and every
// new window, is refused and not handed to another program either.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_own_origin(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;  // cancel the close
}

void set_window_icon(GtkWindow* window) {
  // The app icon from the icon theme, as the launcher and the notifications
  // show it; the copy built into the program when it runs uninstalled.
  const std::string icon_name(config::kAppId);
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name.c_str())) {
    gtk_window_set_icon_name(window, icon_name.c_str());
    return;
  }
  auto png = icon_bytes("icon.png");
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader || png.empty()) return;
  // The icon is cosmetic: a failure leaves the default one.
  const bool decoded = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !decoded) return;
  GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!full) return;
  // Several sizes, not the 512 px original alone: X11 window managers read
  // small ones, and GDK does not publish a 512 px icon at all.
  GList* scaled_icons = nullptr;
  for (int size : {16, 32, 48, 64, 128, 256})
    if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR))
      scaled_icons = g_list_append(scaled_icons, scaled);
  const GObjectList icons(scaled_icons);
  gtk_window_set_icon_list(window, icons.get());  // keeps references of its own
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, AppMenu* menu, PopoverObserver* observer)
    : app_menu_(menu), observer_(observer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) throw DesktopBuildError("cannot create the window \"main\"");
  window_ = GObjectPtr<GObject>::ref(G_OBJECT(window));
  gtk_widget_set_name(window, std::string(kWindow.label).c_str());
  gtk_window_set_title(GTK_WINDOW(window), std::string(kWindow.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWindow.width, kWindow.height);
  GdkGeometry hints{};
  hints.min_width = kWindow.min_width;
  hints.min_height = kWindow.min_height;
  hints.max_width = kWindow.max_width;
  hints.max_height = kUnboundedHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_position(GTK_WINDOW(window),
                          kWindow.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_decorated(GTK_WINDOW(window), kWindow.decorations);
  // Keep it resizable: with no window manager a fixed-size window ignored
  // its default size.
  gtk_window_set_resizable(GTK_WINDOW(window), kWindow.resizable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), kWindow.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(window), kWindow.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(window), kWindow.focus);
  // The icon is set once the loop is first idle, while start-up waits on the
  // keychain and the web process: looking the app up in the icon theme loads
  // the theme, some 30 ms that would otherwise delay the window. A window
  // shown before then gets its icon just before it maps.
  icon_source_ = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer self) {
        auto* me = static_cast<MainWindow*>(self);
        me->icon_source_ = 0;  // this source ends here
        me->set_icon_once();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  auto on_show =
      +[](GtkWidget*, gpointer self) { static_cast<MainWindow*>(self)->set_icon_once(); };
  show_ = SignalConnection(window, "show", G_CALLBACK(on_show), this);
  gtk_application_add_window(app, GTK_WINDOW(window));

  // A context of our own with ephemeral website data: the default one keeps
  // caches, HSTS and storage salts under ~/.cache and ~/.local/share, and
  // nothing but the keychain item may outlive the program. One page served
  // from memory needs no cache either.
  context_.reset(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The page renders text the service sends; its web process runs in
  // WebKit's bubblewrap sandbox (no network; of $HOME only what WebKit grants
  // every sandboxed page: the cache folder, font and GTK settings; the buses
  // filtered) wherever bubblewrap can start, which the probe finds out
  // first. Nothing is added to the sandbox: the page comes from our own
  // scheme, served by this process. It must be set before the first web
  // process starts, which is the view's first load.
  if (web_sandbox() == WebSandbox::on) webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  register_scheme(context_.get());
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_.get()));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);  // no history to go back to
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));  // the window itself stays hidden

  delete_event_ = SignalConnection(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  decide_policy_ = SignalConnection(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (observer_) observer_->view_built(GTK_WINDOW(window), view_);
}

MainWindow::~MainWindow() {
  if (observer_) observer_->view_closing();
  stop_watching_touches();
  menu_.reset();
  if (icon_source_) g_source_remove(icon_source_);
  show_.disconnect();
  delete_event_.disconnect();
  decide_policy_.disconnect();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

std::unique_ptr<PageTransport> MainWindow::attach_page() {
  // Installs the bridge's scripts and message handler on the view's content
  // manager, before the page's first document.
  return std::make_unique<WebKitPageTransport>(view_, observer_);
}

void MainWindow::load_page() {
  const std::string uri = std::string(config::kAssetOrigin) + "/" + std::string(kWindow.page);
  webkit_web_view_load_uri(view_, uri.c_str());
}

void MainWindow::show() {
#ifdef GDK_WINDOWING_WAYLAND
  // On Wayland a mapped window comes forward only with an activation token
  // the compositor accepts, and often there is none: sway 1.7 refuses the
  // one a notification server asks for when its bubble is clicked (a bubble
  // never has the keyboard focus), and the one GTK asks for itself when this
  // program has seen no recent click (the tray's Open, a second launch). A
  // window being mapped is focused like any new window, so one that is shown
  // but not the compositor's active window is unmapped first. Hiding keeps
  // the page and its reads.
  GdkWindow* mapped = gtk_widget_get_window(widget());
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget())) && mapped &&
      gtk_widget_get_visible(widget()) &&
      !(gdk_window_get_state(mapped) & GDK_WINDOW_STATE_FOCUSED))
    gtk_widget_hide(widget());
#endif
  // Show, then raise and focus; neither result is checked.
  gtk_widget_show(widget());
  gtk_window_present(GTK_WINDOW(widget()));
}

void MainWindow::hide() { gtk_widget_hide(widget()); }

bool MainWindow::visible() const { return gtk_widget_get_visible(widget()); }

void MainWindow::watch_touches(std::function<void()> touched) {
  stop_watching_touches();
  touched_ = std::move(touched);
  GtkWidget* window = widget();
  presses_.reset(gtk_gesture_multi_press_new(window));
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses_.get()),
                                             GTK_PHASE_CAPTURE);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses_.get()), 0);
  pressed_ = SignalConnection(
      presses_.get(), "pressed",
      G_CALLBACK(+[](GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer self) {
        static_cast<MainWindow*>(self)->report_touch();
      }),
      this);
  // Keys through the window's generic "event" signal, which runs before
  // "key-press-event": handlers there may stop it (F10 opening the window's
  // own menu does), and a key someone pressed is a touch all the same.
  key_pressed_ =
      SignalConnection(window, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer self) {
                         if (event->type == GDK_KEY_PRESS)
                           static_cast<MainWindow*>(self)->report_touch();
                         return gboolean(FALSE);
                       }),
                       this);
  focus_.reset();
  // GTK's focus events on a toplevel follow the X focus and the pointer's
  // focus alike, so showing the window can report it leaving and coming
  // back at once; only a real absence counts.
  focus_out_ = SignalConnection(
      window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<MainWindow*>(self)->focus_.left(FocusReturn::Clock::now());
        return gboolean(FALSE);
      }),
      this);
  focus_in_ = SignalConnection(window, "focus-in-event",
                               G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                                 auto* me = static_cast<MainWindow*>(self);
                                 if (me->focus_.came_back(FocusReturn::Clock::now()))
                                   me->report_touch();
                                 return gboolean(FALSE);
                               }),
                               this);
}

void MainWindow::report_touch() {
  // A copy: the listener may stop the watch, which drops the original.
  if (auto touched = touched_) touched();
}

void MainWindow::stop_watching_touches() {
  pressed_.disconnect();
  key_pressed_.disconnect();
  focus_out_.disconnect();
  focus_in_.disconnect();
  presses_.reset();
  touched_ = nullptr;
}

void MainWindow::set_menu_shown(bool shown) {
  if (menu_) {
    menu_->set_shown(shown);
    return;
  }
  if (!shown || !app_menu_) return;
  // The window now draws its own title bar; the page is dark on every
  // desktop, so the bar (and its menu) take the theme's dark variant. The
  // setting is the process's: only this window draws a title bar.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  menu_ = std::make_unique<WindowMenu>(GTK_WINDOW(widget()), *app_menu_);
}

void MainWindow::set_icon_once() {
  if (icon_set_) return;
  icon_set_ = true;
  if (icon_source_) g_source_remove(std::exchange(icon_source_, 0));
  set_window_icon(GTK_WINDOW(window_.get()));
}

GtkWidget* MainWindow::widget() const { return GTK_WIDGET(window_.get()); }
WebKitWebView* MainWindow::view() const { return view_; }

}  // namespace ludrix::platform
