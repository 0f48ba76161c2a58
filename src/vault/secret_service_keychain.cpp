// The keychain client over the desktop's Secret Service (libsecret). An
// entry is one item of the default collection whose attributes are the
// service and the account; every call searches afresh and keeps nothing.

#include "vault/keychain.h"

#include "base/glib_ptr.h"
#include "base/logger.h"

#include <libsecret/secret.h>

#include <vector>

namespace orvane::vault {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::vault::keychain";

// The static gives one schema for the whole process, so the pointer handed to libsecret stays good
// after the return. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
    // Items are matched by their attributes alone, so entries written by
    // other tools for the same service and account are found too.
    static const SecretSchema kSchema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &kSchema;
}

using HashTablePtr = GHashTablePtr;
using SecretValuePtr = CPtr<SecretValue, secret_value_unref>;

// UTF-8 that may hold U+0000, which GLib's validation refuses; a token is
// kept exactly as the page gave it.
bool valid_utf8(const gchar* bytes, gsize length) {
    const gchar* end = bytes + length;
    while (bytes < end) {
        const gchar* stop = nullptr;
        if (g_utf8_validate(bytes, end - bytes, &stop))
            return true;
        // Validation stops at the first byte it refuses. A NUL there is skipped and the scan
        // resumes behind it, while any other byte is malformed text: "a", NUL, "b" stops at index
        // 1, resumes at 2 and passes. The bound is tested first so that stop is not read at the
        // end of the buffer.
        if (stop >= end || *stop != '\0')
            return false;
        bytes = stop + 1;
    }
    // Reached for empty input and when the last byte is a NUL; both count as valid.
    return true;
}

// A locked item, a refusal by D-Bus and a cancelled operation become NoStorageAccess; everything
// else becomes PlatformFailure. The null test comes first because the domain and code are read
// through the pointer.
Error from_gerror(const GErrorPtr& error) {
    std::string message = error_message(error);
    if (error && ((error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
                  g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
                  g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)))
        return no_storage_access(message);
    return platform_failure(message);
}

// The table borrows its strings: it is made without free functions and copies nothing, so the
// entry must outlive it. The keys must stay the same as the attribute names in schema().
HashTablePtr attributes(const EntryHandle& entry) {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(entry.account.c_str()));
    return table;
}

// Opens a session along with the proxy, since secrets travel to and from the service through one.
// A null service, not the error pointer, signals failure.
Result<GRef<SecretService>> connect() {
    GErrorPtr error;
    GRef<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, out_ptr(error)));
    if (!service)
        return from_gerror(error);
    return service;
}

// Keeps the service beside the matches so that set_secret can store a new item over the connection
// it searched with.
struct Found {
    GRef<SecretService> service;
    std::vector<GRef<SecretItem>> items;
};

// SECRET_SEARCH_ALL asks for every match instead of the first, which is what lets the callers
// notice duplicates. SECRET_SEARCH_UNLOCK has locked matches unlocked on the way. Finding nothing
// is a success with empty items; each caller decides what that means.
Result<Found> search(const EntryHandle& entry, SecretSearchFlags extra) {
    Found found{ORVANE_TRY(connect()), {}};
    GErrorPtr error;
    auto table = attributes(entry);
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra);
    GList* list =
        secret_service_search_sync(found.service.get(), schema(), table.get(), flags, nullptr, out_ptr(error));
    // A null list is also the normal answer when nothing matches, so only the error tells a
    // failure apart.
    if (error)
        return from_gerror(error);
    for (GList* l = list; l; l = l->next)
        found.items.emplace_back(static_cast<SecretItem*>(l->data)); // adopts the list's reference
    // Frees the list nodes alone, because the item references now belong to found.items.
    g_list_free(list);
    return found;
}

Error ambiguous_items(const std::vector<GRef<SecretItem>>& items) {
    std::string names;
    for (const auto& item : items) {
        if (!names.empty())
            names += ", ";
        names += g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()));
    }
    return ambiguous(items.size(), names);
}

// The one item an entry names: NoEntry when there is none, Ambiguous when
// there are several.
Result<GRef<SecretItem>> the_item(const EntryHandle& entry, SecretSearchFlags extra) {
    Found found = ORVANE_TRY(search(entry, extra));
    if (found.items.empty())
        return no_entry();
    if (found.items.size() > 1)
        return ambiguous_items(found.items);
    return std::move(found.items[0]);
}

class SecretServiceKeychain final : public Keychain {
  public:
    // Only builds the address and does not contact the service, so success says nothing about
    // whether an item exists. An empty account is accepted, an empty service is not.
    Result<EntryHandle> open_entry(std::string_view service, std::string_view account) override {
        ORVANE_DEBUG(kTarget, "creating entry with service ", service, ", user ", account, ", and no target");
        if (service.empty())
            return invalid_attribute("service", "cannot be empty");
        EntryHandle entry{std::string(service), std::string(account), {}};
        entry.description = "secret service entry {service: " + entry.service + ", user: " + entry.account + "}";
        ORVANE_DEBUG(kTarget, "created entry ", entry.description);
        return entry;
    }

    // Searches first so that an existing item is overwritten in place and a new one is created
    // only when there is none. With several matches nothing is written.
    Status set_secret(const EntryHandle& entry, std::string_view secret) override {
        ORVANE_DEBUG(kTarget, "set password for entry ", entry.description);
        Found found = ORVANE_TRY(search(entry, SECRET_SEARCH_NONE));
        if (found.items.size() > 1)
            return ambiguous_items(found.items);
        // The explicit length keeps any NUL inside the secret and means the view needs no
        // terminator.
        SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GErrorPtr error;
        if (found.items.size() == 1) {
            if (!secret_item_set_secret_sync(found.items[0].get(), value.get(), nullptr, out_ptr(error)))
                return from_gerror(error);
            return {};
        }
        auto table = attributes(entry);
        // The label is for display, for example "alice@mail" for account "alice" and service
        // "mail"; searches go by the attributes.
        std::string label = entry.account + "@" + entry.service;
        if (!secret_service_store_sync(found.service.get(), schema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value.get(), nullptr, out_ptr(error)))
            return from_gerror(error);
        return {};
    }

    Result<std::string> get_secret(const EntryHandle& entry) override {
        ORVANE_DEBUG(kTarget, "get password from entry ", entry.description);
        GRef<SecretItem> held = ORVANE_TRY(the_item(entry, SECRET_SEARCH_LOAD_SECRETS));
        SecretItem* item = held.get();
        SecretValuePtr value(secret_item_get_secret(item));
        // The search asked for secrets to be loaded, but an item can still come back without one,
        // so it is loaded explicitly and read a second time.
        if (!value) {
            GErrorPtr error;
            if (!secret_item_load_secret_sync(item, nullptr, out_ptr(error)))
                return from_gerror(error);
            value.reset(secret_item_get_secret(item));
            if (!value)
                return platform_failure("the item's secret could not be read");
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        if (!valid_utf8(bytes, length))
            return bad_encoding();
        // Built from pointer and length, since stopping at the first NUL would cut the secret
        // short.
        return std::string(bytes, length);
    }

    // Goes through the_item, so a missing entry gives NoEntry and several matches give Ambiguous,
    // with nothing deleted in either case.
    Status delete_entry(const EntryHandle& entry) override {
        ORVANE_DEBUG(kTarget, "delete entry ", entry.description);
        GRef<SecretItem> item = ORVANE_TRY(the_item(entry, SECRET_SEARCH_NONE));
        GErrorPtr error;
        if (!secret_item_delete_sync(item.get(), nullptr, out_ptr(error)))
            return from_gerror(error);
        return {};
    }
};

} // namespace

// Does not touch the Secret Service; an unreachable service shows up as an error from the first
// set, get or delete.
std::unique_ptr<Keychain> make_secret_service_keychain() {
    return std::make_unique<SecretServiceKeychain>();
}

} // namespace orvane::vault
