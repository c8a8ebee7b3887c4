/*
 * Keeps HTTP sign-in credentials in the desktop's secret service through libsecret, one item per
 * protection space. Requests are asynchronous: the caller's callback travels on the heap as the
 * user data of the libsecret call, and the matching completion function takes it back and answers
 * it. All requests share one cancellable, which the destructor cancels; a request cancelled that
 * way ends without calling back. Storing is a removal followed by a write, chained through the
 * removal's callback.
 */
#include "platform/gtk/gtk_credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace tavrin::platform::gtk {
namespace {

// Static because asynchronous calls may use the schema after the starting function has returned.
// Without flags the schema name takes part in matching, so changing it would hide items stored
// earlier. The zeroed entries after "user" end the attribute list.
const SecretSchema* basic_auth_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "cn.tavrin.desktop.BasicAuth";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER};
    s.attributes[3] = {"realm", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[4] = {"authtype", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[5] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The table borrows its keys, so names must outlive it, as string literals do. Values are
// duplicated and freed by the table.
struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  Attributes() = default;
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table); }
  void set(const char* name, const std::string& value) {
    g_hash_table_insert(table, const_cast<char*>(name), g_strdup(value.c_str()));
  }
};

// The protection space: every attribute but the user.
std::unique_ptr<Attributes> attributes_of(const AuthProtectionSpace& space) {
  auto attributes = std::make_unique<Attributes>();
  attributes->set("protocol", space.protocol);
  attributes->set("server", space.host);
  // Values travel as strings even for an integer attribute: port 443 is passed as "443".
  attributes->set("port", std::to_string(space.port));
  attributes->set("realm", space.realm);
  attributes->set("authtype", space.scheme == AuthScheme::HttpBasic ? "basic" : "other");
  return attributes;
}

std::string message_of(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  return message;
}

// Tells a store that is going away from a real failure; the completion functions drop the callback
// in the first case and report the second.
bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Carries a callback through a C user data pointer. Ownership leaves C++ in start and returns in
// take, so each started call needs exactly one take: none would leak it, a second would free it
// twice.
template <class Done>
struct Call {
  Done done;
  static gpointer start(Done done) {
    return std::make_unique<Call>(Call{std::move(done)}).release();
  }
  static std::unique_ptr<Call> take(gpointer data) {
    return std::unique_ptr<Call>(static_cast<Call*>(data));
  }
};

using LookupDone = std::function<void(Result<std::optional<AuthCredential>>)>;
using StatusDone = std::function<void(Status)>;

// Needs an item whose secret was loaded by the search; without one the password stays unset. Both
// getters return references that are dropped here.
std::optional<AuthCredential> credential_of(SecretItem* item) {
  AuthCredential credential;
  if (GHashTable* attributes = secret_item_get_attributes(item)) {
    if (auto* user = static_cast<const char*>(g_hash_table_lookup(attributes, "user")))
      credential.user = user;
    g_hash_table_unref(attributes);
  }
  if (SecretValue* value = secret_item_get_secret(item)) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // An empty secret is a credential without a password.
    if (bytes && length > 0) credential.password = std::string(bytes, length);
    secret_value_unref(value);
  }
  return credential;
}

// Finding nothing is a success with an empty result, not an error. The service argument is null
// because the search was started without one.
void on_searched(GObject*, GAsyncResult* result, gpointer data) {
  auto call = Call<LookupDone>::take(data);
  GError* error = nullptr;
  GList* items = secret_service_search_finish(nullptr, result, &error);
  if (error) {
    if (!cancelled(error)) call->done(unexpected(message_of(error)));
    g_error_free(error);
    return;
  }
  std::optional<AuthCredential> found;
  if (items) found = credential_of(SECRET_ITEM(items->data));
  g_list_free_full(items, g_object_unref);
  call->done(std::move(found));
}

void on_stored(GObject*, GAsyncResult* result, gpointer data) {
  auto call = Call<StatusDone>::take(data);
  GError* error = nullptr;
  secret_password_store_finish(result, &error);
  if (error) {
    if (!cancelled(error)) call->done(unexpected(message_of(error)));
    g_error_free(error);
    return;
  }
  call->done({});
}

// The finish call also tells whether an item was removed, which is ignored here: clearing an empty
// space succeeds, and the first store for a space depends on that.
void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
  auto call = Call<StatusDone>::take(data);
  GError* error = nullptr;
  secret_password_clear_finish(result, &error);
  if (error) {
    if (!cancelled(error)) call->done(unexpected(message_of(error)));
    g_error_free(error);
    return;
  }
  call->done({});
}

}  // namespace

GtkCredentialStore::GtkCredentialStore()
    : cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

// Pending requests still complete later from the main loop; their completion functions work from
// the heap record and do not touch this object.
GtkCredentialStore::~GtkCredentialStore() { g_cancellable_cancel(cancellable_.get()); }

// The search leaves out the user, so it finds the item whoever it belongs to, and credential_of
// reads the user from the item. Unlocking may make the desktop ask for the keyring password.
void GtkCredentialStore::lookup(const AuthProtectionSpace& space, LookupDone done) {
  auto attributes = attributes_of(space);
  secret_service_search(nullptr, basic_auth_schema(), attributes->table,
                        SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                        cancellable_.get(), on_searched, Call<LookupDone>::start(std::move(done)));
}

void GtkCredentialStore::remove(const AuthProtectionSpace& space, StatusDone done) {
  auto attributes = attributes_of(space);
  secret_password_clearv(basic_auth_schema(), attributes->table, cancellable_.get(), on_cleared,
                         Call<StatusDone>::start(std::move(done)));
}

// The user is an attribute, so writing a second user without the removal would add an item beside
// the first. The lambda captures copies and the cancellable rather than this object, which may be
// gone when the removal completes.
void GtkCredentialStore::store(const AuthProtectionSpace& space, const std::string& user,
                               const std::string& password, StatusDone done) {
  // One item per protection space: an item of another user goes first.
  remove(space, [space, user, password, cancellable = cancellable_,
                 done = std::move(done)](Status removed) {
    // A failed removal ends the request with its error, and nothing is written.
    if (!removed) return done(removed);
    auto attributes = attributes_of(space);
    attributes->set("user", user);
    // Shown to people in keyring tools; lookups match attributes, not this text.
    const std::string label = "Tavrin 内部版访问账号（" + space.host + "）";
    secret_password_storev(basic_auth_schema(), attributes->table, SECRET_COLLECTION_DEFAULT,
                           label.c_str(), password.c_str(), cancellable.get(), on_stored,
                           Call<StatusDone>::start(done));
  });
}

}  // namespace tavrin::platform::gtk
