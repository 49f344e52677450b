#include "shell/desktop_app.h"

#include <exception>
#include <system_error>
#include <thread>

#include "app_config.h"

namespace ludrix {

void DesktopApp::Control::show_main_window() {
  // Every show through here was asked for (the tray's Open, a second launch,
  // a notification's click, the start-up token check): that window stays
  // when a tray appears.
  if (app_.no_tray_) app_.no_tray_->window_wanted();
  if (app_.window_) app_.window_->show();
}

void DesktopApp::Control::emit(std::string_view event, std::string_view json_payload) {
  if (app_.page_events_ && app_.page_) app_.page_->emit(event, json_payload);
}

void DesktopApp::Control::request_exit(int code) {
  app_.exit_code_ = code;
  app_.loop_.quit();
}

DesktopApp::DesktopApp(Backend& backend, DesktopProcess& process)
    : backend_(backend),
      process_(process),
      loop_(backend.event_loop()),
      ui_(loop_.ui_thread()),
      keychain_(std::make_shared<Keychain>(backend.make_keychain())),
      control_(std::make_shared<Control>(*this)),
      menu_(*control_, state_),
      commands_(CommandDeps{state_, keychain_->tokens, backend.notifier(), pool_, *ui_,
                            backend.client_limits()}) {}

DesktopApp::~DesktopApp() { teardown(); }

int DesktopApp::run() {
  // Registering builds the parts in the first instance, so a part that
  // cannot be built is known before the loop runs.
  loop_.register_app(*this);
  if (failure_) throw DesktopBuildError(*failure_);
  const int status = loop_.run();
  teardown();
  return status != 0 ? status : exit_code_;
}

// The loop is ready: the window "main" first, then the start-up steps.
void DesktopApp::started() {
  try {
    window_ = backend_.make_window(menu_);
    transport_ = window_->attach_page();
    page_ = std::make_unique<PageBridge>(
        *transport_, [this](std::string_view command, const CallArgs& args, CommandReply reply) {
          commands_.invoke(command, args, std::move(reply));
        });
    // The read behind a large reply has freed its megabytes by now.
    page_->set_after_large_reply([this] { process_.trim_when_quiet(); });
    page_events_ = true;
    window_->load_page();  // runs while the window stays hidden

    // The tray icon and its menu. With no tray the icon cannot be seen: the
    // window then carries the menu and is shown after a short grace.
    tray_ = backend_.make_tray(menu_, [this](bool present) {
      if (no_tray_) no_tray_->tray_changed(present);
    });
    no_tray_ = std::make_unique<NoTrayWindow>(*window_, loop_, tray_->host_present());
    start_token_check();
    // Choosing a notification opens the popover, as the tray's Open does.
    backend_.notifier().set_open_handler([this] { control_->show_main_window(); });
    notification_open_ = true;
    // After a wake or a network return the page reads through the same
    // event as the tray's Refresh.
    session_ = backend_.watch_session([this] { control_->emit(config::kRefreshEvent, "null"); });
    // The hidden window alone must not end the application.
    loop_.hold();
    held_ = true;
  } catch (const DesktopBuildError& e) {
    fail(e.what());
  } catch (const std::exception& e) {
    fail(std::string("start-up failed: ") + e.what());
  }
}

void DesktopApp::fail(std::string what) {
  failure_ = std::move(what);
  teardown();  // no partial tray left running
}

// The first instance's own first activation shows nothing; every later one
// (a second launch, a reopen) shows the popover.
void DesktopApp::activated() {
  if (!own_activation_seen_) {
    own_activation_seen_ = true;
    return;
  }
  if (!failure_) control_->show_main_window();
}

void DesktopApp::start_token_check() {
  try {
    std::thread([keychain = keychain_, ui = ui_, control = std::weak_ptr<Control>(control_)] {
      // Only looks, never prompts: a token behind a locked keyring is stored
      // all the same, and the page's first read asks to unlock it. Any token
      // read is dropped (and wiped) at once.
      if (keychain->tokens.read(KeychainUse::look_only).stored()) return;
      ui->post([control] {
        if (auto c = control.lock()) c->show_main_window();
      });
    }).detach();
  } catch (const std::system_error& e) {
    throw DesktopBuildError(std::string("cannot start the start-up token check: ") + e.what());
  }
}

void DesktopApp::teardown() {
  if (held_) loop_.release();
  held_ = false;
  page_events_ = false;
  if (notification_open_) backend_.notifier().set_open_handler(nullptr);
  notification_open_ = false;
  session_.reset();
  no_tray_.reset();
  tray_.reset();
  page_.reset();
  transport_.reset();
  window_.reset();
}

}  // namespace ludrix
