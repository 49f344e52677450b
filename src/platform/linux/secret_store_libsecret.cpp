#include "secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <cstring>

#include "app_config.h"
#include "gobject_ptr.h"
#include "platform/backend.h"

namespace ludrix::platform {
namespace {

// Matched on the two attributes only, so an item made by another tool
// (`secret-tool store ... service app.ludrix.tray account api-token`) is
// found, and ours is found by theirs.
const SecretSchema kTokenSchema = {"app.ludrix.tray.ApiToken",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};

// No Secret Service on the bus, or no bus at all, means no usable keychain;
// anything else (locked, refused, a broken item) is a plain failure.
SecretStatus classify(const GError* error) {
  if (error->domain == G_IO_ERROR) return SecretStatus::unavailable;  // no session bus
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return SecretStatus::unavailable;
      default:
        break;
    }
  }
  return SecretStatus::failed;
}

// libsecret hands the secret in non-pageable memory; its unref wipes and frees it.
using SecretValuePtr = GHandle<SecretValue, secret_value_unref>;

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  bool open() override {
    GErrorPtr error;
    // Opening a session makes a round trip, so a bus without the service
    // answers here rather than on the first lookup.
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    return service && !error;
  }

  SecretStatus find(SecretString& out, Unlock unlock) override {
    // A search that loads the secrets, rather than secret_password_lookup_sync:
    // libsecret 0.20's lookup keeps about 1.4 KiB of every reply it makes, and
    // the app looks the token up on every read for as long as it runs. Without
    // SECRET_SEARCH_UNLOCK a locked item is still found, only not opened: that
    // tells a locked keyring from an empty one without a prompt.
    GErrorPtr error;
    const GObjectList found = search(SECRET_SEARCH_LOAD_SECRETS | unlock_flag(unlock), error);
    if (error) return classify(error.get());
    if (!found) return SecretStatus::not_found;
    SecretItem* item = SECRET_ITEM(found.get()->data);
    // Still locked: the prompt was refused (or had no one to show it), or
    // none was allowed.
    if (secret_item_get_locked(item)) return SecretStatus::locked;
    const SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return SecretStatus::failed;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!bytes || std::memchr(bytes, '\0', length) ||
        !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
      return SecretStatus::failed;
    out = SecretString(std::string_view(bytes, length));
    return SecretStatus::ok;
  }

  SecretStatus store(const SecretString& secret, Unlock unlock) override {
    GErrorPtr error;
    // An item made by another tool carries its own schema name, and
    // libsecret's store only replaces items of the same name: update
    // whatever item the two attributes find instead, so there stays one.
    const GObjectList found = search(SECRET_SEARCH_ALL | unlock_flag(unlock), error);
    if (error) return classify(error.get());
    if (any_locked(found.get())) return SecretStatus::locked;
    return found ? update(found.get(), secret) : create(secret, unlock);
  }

  SecretStatus erase(Unlock unlock) override {
    GErrorPtr error;
    const GObjectList found = search(SECRET_SEARCH_ALL | unlock_flag(unlock), error);
    if (error) return classify(error.get());
    if (!found) return SecretStatus::not_found;
    if (any_locked(found.get())) return SecretStatus::locked;
    for (GList* l = found.get(); l; l = l->next) {
      GErrorPtr failure;
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, failure.out()))
        return failure ? classify(failure.get()) : SecretStatus::failed;
    }
    return SecretStatus::ok;
  }

 private:
  static int unlock_flag(Unlock unlock) {
    return unlock == Unlock::ask ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE;
  }

  static bool any_locked(GList* items) {
    for (GList* l = items; l; l = l->next)
      if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
    return false;
  }

  // The items the two attributes find, each with one reference.
  GObjectList search(int flags, GErrorPtr& error) const {
    const GHashTablePtr attributes(secret_attributes_build(
        &kTokenSchema, "service", service_.c_str(), "account", account_.c_str(), nullptr));
    return GObjectList(secret_service_search_sync(nullptr, &kTokenSchema, attributes.get(),
                                                  static_cast<SecretSearchFlags>(flags), nullptr,
                                                  error.out()));
  }

  // A new item goes into the default collection, which may be locked itself.
  // When the call may prompt, the collection is unlocked here first, so this
  // is its only prompt; left locked, libsecret's store would raise a prompt
  // of its own whatever the caller allowed.
  SecretStatus create(const SecretString& secret, Unlock unlock) {
    GErrorPtr error;
    // libsecret 0.20 wants the service here; NULL is not taken as the default.
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (error) return classify(error.get());
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error) return classify(error.get());
    if (collection && secret_collection_get_locked(collection.get())) {
      if (unlock == Unlock::never) return SecretStatus::locked;
      GList one = {collection.get(), nullptr, nullptr};
      GList* unlocked = nullptr;
      secret_service_unlock_sync(service.get(), &one, nullptr, &unlocked, error.out());
      const GObjectList opened(unlocked);
      if (error) return classify(error.get());
      if (!opened) return SecretStatus::locked;
    }
    const std::string label = std::string(config::kProductName) + " API token";
    const gboolean stored = secret_password_store_sync(
        &kTokenSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
        error.out(), "service", service_.c_str(), "account", account_.c_str(), nullptr);
    if (error) return classify(error.get());
    return stored ? SecretStatus::ok : SecretStatus::failed;
  }

  // The first item takes the new secret; any others are duplicates left by
  // older tools and go.
  SecretStatus update(GList* items, const SecretString& secret) {
    GErrorPtr error;
    const SecretValuePtr value(
        secret_value_new(secret.c_str(), static_cast<gssize>(secret.size()), "text/plain"));
    const gboolean set =
        secret_item_set_secret_sync(SECRET_ITEM(items->data), value.get(), nullptr, error.out());
    if (error) return classify(error.get());
    if (!set) return SecretStatus::failed;
    for (GList* l = items->next; l; l = l->next)
      secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, nullptr);
    return SecretStatus::ok;
  }

  std::string service_, account_;
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store(std::string service, std::string account) {
  return std::make_unique<LibsecretStore>(std::move(service), std::move(account));
}

}  // namespace ludrix::platform

namespace ludrix {

std::unique_ptr<SecretStore> make_system_secret_store() {
  return platform::make_libsecret_store(std::string(config::kKeychainService),
                                        std::string(config::kKeychainAccount));
}

}  // namespace ludrix
