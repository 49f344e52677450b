// The desktop application's composition root: the parts a backend supplies
// (platform/backend.h), built in the order the app needs and torn down in
// reverse, with the commands, the menu and the no-tray window policy
// between them. A second backend supplies parts, never this order.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/backend.h"
#include "read/token_store.h"
#include "shell/app_control.h"
#include "shell/app_state.h"
#include "shell/blocking_pool.h"
#include "shell/commands.h"
#include "shell/menu_model.h"
#include "shell/no_tray_window.h"
#include "shell/page_bridge.h"

namespace ludrix {

class DesktopApp final : private AppLifecycle {
 public:
  // `process` is the process's settings for desktop mode (prepare_desktop_process).
  DesktopApp(Backend& backend, DesktopProcess& process);
  ~DesktopApp() override;
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // Registers, builds the parts, runs the loop until Quit and takes the parts
  // down; returns the exit status (0 after Quit, or when a running instance
  // took the launch). Throws DesktopBuildError when a part cannot be built;
  // what was built by then is gone again.
  int run();

 private:
  // Shared with the detached start-up check, which may outlive the app.
  struct Keychain {
    explicit Keychain(std::unique_ptr<SecretStore> s) : store(std::move(s)), tokens(*store) {}
    std::unique_ptr<SecretStore> store;
    TokenStore tokens;
  };

  // What the commands and the menu ask of the app.
  class Control final : public AppControl {
   public:
    explicit Control(DesktopApp& app) : app_(app) {}
    void show_main_window() override;
    void emit(std::string_view event, std::string_view json_payload) override;
    void request_exit(int code) override;

   private:
    DesktopApp& app_;
  };

  void started() override;
  void activated() override;
  void start_token_check();
  void fail(std::string what);
  void teardown();

  // Declaration order is construction order, and the reverse is destruction
  // order. The pool's jobs use the keychain, the state, the notifier and the
  // UiThread (through their own copy of the commands' dependencies, never
  // the commands themselves), all declared before the pool, so it is joined
  // before any of them goes away. The commands are handed the pool, so they
  // come after it: it is running when they are built.
  Backend& backend_;
  DesktopProcess& process_;
  EventLoop& loop_;
  const std::shared_ptr<UiThread> ui_;
  std::shared_ptr<Keychain> keychain_;
  AppState state_;
  std::shared_ptr<Control> control_;  // the start-up check's late answer holds it weakly
  MenuModel menu_;
  BlockingPool pool_;
  Commands commands_;
  std::unique_ptr<PopoverWindow> window_;
  std::unique_ptr<PageTransport> transport_;
  std::unique_ptr<PageBridge> page_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<NoTrayWindow> no_tray_;
  std::unique_ptr<SessionWatch> session_;
  bool page_events_ = false;        // events reach the page
  bool notification_open_ = false;  // a notification's click reaches this app
  bool own_activation_seen_ = false;
  bool held_ = false;
  int exit_code_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace ludrix
