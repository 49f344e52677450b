#include "tray_host.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <string>
#include <string_view>

#include "gobject_ptr.h"

namespace ludrix::platform {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";
// Long enough for any watcher that is alive, short enough that a hung one
// delays start-up only a little; no answer counts as no host.
constexpr int kQuestionTimeoutMs = 1500;
// How long to keep looking at an XEmbed tray after something changed, and
// how often. AppIndicator falls back to its XEmbed icon on a short timer of
// its own (0.1 s here) and a tray embeds it within a few round trips; seen
// here in under a second, so 5 s leaves room for a loaded machine. Each look
// is one X round trip and a walk over this process's few toplevels.
constexpr unsigned kXembedPollMs = 250;
constexpr int kXembedSettleMs = 5000;

// The XEmbed fallback's pixels are drawn by GTK in this process, and GTK
// recolours a symbolic icon's fills with the image's colour (GtkTrayIcon
// puts the tray's text colour there, black when the tray names none, as
// trayer does; whatever the tray's background). Giving the icon white
// draws the glyph as its file has it: white inside its dark rim, legible on
// dark and light trays alike. Marked on the widget so it is done once.
constexpr const char* kAsGivenCss = "* { color: #ffffff; }";
constexpr const char* kStyledKey = "ludrix-glyph-as-given";

void paint_as_given(GtkWidget* image) {
  if (g_object_get_data(G_OBJECT(image), kStyledKey)) return;
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  if (!css || !gtk_css_provider_load_from_data(css.get(), kAsGivenCss, -1, nullptr)) return;
  // Above the colour GTK's tray icon puts on its image (the tray's own
  // colours, black when the tray names none).
  gtk_style_context_add_provider(gtk_widget_get_style_context(image), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_USER);
  g_object_set_data(G_OBJECT(image), kStyledKey, GINT_TO_POINTER(1));
}

// Styles the fallback icon's image the moment GTK puts it into its tray
// icon, before anything is drawn: an icon restyled after a tray drew it is
// not redrawn (seen with trayer: it kept its first pixels).
gboolean on_parent_set(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer) {
  if (n_values < 1) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  if (widget && GTK_IS_IMAGE(widget) && GTK_IS_PLUG(gtk_widget_get_parent(widget)))
    paint_as_given(widget);
  return TRUE;  // stay installed
}

// GtkPlug's "embedded": a tray has just taken the fallback icon in. This
// catches it however late it comes: the polling after the selection's owner
// changes stops after kXembedSettleMs, and tint2 can take longer.
gboolean on_plug_embedded(GSignalInvocationHint*, guint n_values, const GValue* values,
                          gpointer self) {
  if (n_values >= 1 && GTK_IS_PLUG(g_value_get_object(&values[0])))
    static_cast<TrayHostWatch*>(self)->recheck_xembed();
  return TRUE;  // stay installed
}

GVariant* host_question() { return g_variant_new("(ss)", kWatcherInterface, kHostProperty); }

// The answer to Properties.Get: only a plain "true" means a host. Errors
// (no watcher, a watcher without the property, no answer) mean none: better
// a window the user did not need than a program they cannot reach.
bool host_in_reply(const GVariantPtr& reply) {
  if (!reply) return false;
  GVariant* unboxed = nullptr;
  g_variant_get(reply.get(), "(v)", &unboxed);
  const GVariantPtr boxed(unboxed);
  return boxed && g_variant_is_of_type(boxed.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(boxed.get());
}

}  // namespace

TrayHostWatch::TrayHostWatch(Listener on_change)
    : on_change_(std::move(on_change)), cancel_(g_cancellable_new()) {
  // An XEmbed tray owns the manager selection of its screen; when one comes
  // or goes the X server says so (GTK asks for XFixes selection events for
  // every selection it keeps a clipboard object for).
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    x11_ = display;
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));  // the signal exists once the class does
    parent_set_signal_ = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
    if (parent_set_signal_)
      parent_set_hook_ =
          g_signal_add_emission_hook(parent_set_signal_, 0, on_parent_set, nullptr, nullptr);
    g_type_class_unref(g_type_class_ref(GTK_TYPE_PLUG));
    embedded_signal_ = g_signal_lookup("embedded", GTK_TYPE_PLUG);
    if (embedded_signal_)
      embedded_hook_ =
          g_signal_add_emission_hook(embedded_signal_, 0, on_plug_embedded, this, nullptr);
    tray_selection_ =
        "_NET_SYSTEM_TRAY_S" +
        std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
    GtkClipboard* selection =
        gtk_clipboard_get_for_display(display, gdk_atom_intern(tray_selection_.c_str(), FALSE));
    if (selection)
      owner_change_ = SignalConnection(selection, "owner-change",
                                       G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer self) {
                                         static_cast<TrayHostWatch*>(self)->settle_xembed();
                                       }),
                                       this);
    xembed_ = xembed_now();
    settle_xembed();
  }

  // No session bus: no StatusNotifierItem host.
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus_) return;

  sni_host_ = host_in_reply(GVariantPtr(g_dbus_connection_call_sync(
      bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      host_question(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kQuestionTimeoutMs,
      nullptr, nullptr)));

  // Hosts come and go with their panels; the watcher says so with these
  // signals (and some watchers with a property change). Any of them only
  // prompts a fresh question, so a stray signal changes nothing.
  host_signals_ = g_dbus_connection_signal_subscribe(
      bus_.get(), nullptr, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* member,
          GVariant*, gpointer self) {
        const std::string_view iface(interface ? interface : ""), name(member ? member : "");
        if ((iface == kWatcherInterface && (name == "StatusNotifierHostRegistered" ||
                                            name == "StatusNotifierHostUnregistered")) ||
            (iface == "org.freedesktop.DBus.Properties" && name == "PropertiesChanged"))
          static_cast<TrayHostWatch*>(self)->recheck();
      },
      this, nullptr);

  // The watcher itself may start after us (a panel starting at login) or
  // go away (the panel quits).
  name_watch_ = g_bus_watch_name_on_connection(
      bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<TrayHostWatch*>(self)->recheck();
      },
      +[](GDBusConnection*, const gchar*, gpointer self) {
        // The indicator falls back to its XEmbed icon now.
        static_cast<TrayHostWatch*>(self)->update(false);
        static_cast<TrayHostWatch*>(self)->settle_xembed();
      },
      this, nullptr);
}

TrayHostWatch::~TrayHostWatch() {
  if (parent_set_hook_) g_signal_remove_emission_hook(parent_set_signal_, parent_set_hook_);
  if (embedded_hook_) g_signal_remove_emission_hook(embedded_signal_, embedded_hook_);
  owner_change_.disconnect();
  if (settle_source_) g_source_remove(settle_source_);
  if (cancel_) g_cancellable_cancel(cancel_.get());
  if (name_watch_) g_bus_unwatch_name(name_watch_);
  if (host_signals_ && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), host_signals_);
}

void TrayHostWatch::recheck() {
  // The indicator switching between its StatusNotifierItem and its XEmbed
  // fallback also changes whether an XEmbed tray shows it.
  settle_xembed();
  if (!bus_) return;
  // The reply callback gets the cancellable, not this object: once this is
  // gone the cancellable says so and the answer is dropped.
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", host_question(), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kQuestionTimeoutMs, cancel_.get(),
                         &TrayHostWatch::on_reply, this);
}

void TrayHostWatch::on_reply(GObject* source, GAsyncResult* result, gpointer self) {
  GErrorPtr error;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;  // the watch is gone; `self` may be too
  static_cast<TrayHostWatch*>(self)->update(host_in_reply(reply));
}

void TrayHostWatch::update(bool sni_host) {
  const bool before = present();
  sni_host_ = sni_host;
  if (present() != before && on_change_) on_change_(present());
}

void TrayHostWatch::set_xembed(bool embedded) {
  const bool before = present();
  xembed_ = embedded;
  if (present() != before && on_change_) on_change_(present());
}

bool TrayHostWatch::xembed_now() const {
  if (!x11_) return false;
  // The fallback icon is GTK's tray icon, a GtkPlug toplevel of this
  // process; embedded means a tray took it in.
  bool embedded = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l && !embedded; l = l->next)
    embedded = GTK_IS_PLUG(l->data) && gtk_plug_get_embedded(GTK_PLUG(l->data));
  g_list_free(toplevels);
  if (!embedded) return false;
  const Atom selection = gdk_x11_get_xatom_by_name_for_display(x11_, tray_selection_.c_str());
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(x11_), selection) != None;
}

void TrayHostWatch::settle_xembed() {
  if (!x11_) return;
  set_xembed(xembed_now());
  settle_polls_left_ = kXembedSettleMs / static_cast<int>(kXembedPollMs);
  if (settle_source_) return;
  settle_source_ = g_timeout_add(
      kXembedPollMs,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<TrayHostWatch*>(data);
        self->set_xembed(self->xembed_now());
        if (--self->settle_polls_left_ > 0) return G_SOURCE_CONTINUE;
        self->settle_source_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace ludrix::platform
