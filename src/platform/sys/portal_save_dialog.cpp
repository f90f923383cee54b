/*
 * Asks the desktop's XDG portal for a save file dialog over D-Bus, loading libdbus only on first
 * use. Choose validates the strings, opens a private session bus connection, watches the portal's
 * bus name, subscribes to the Response signal on the request object and then sends
 * FileChooser.SaveFile. WaitForResponse blocks until that Response arrives from the portal that
 * took the call, or until the portal or bus goes away. ReadResponse turns the answer into a path
 * and a filter index. Each failure gives kNoPortal so the caller can fall back to another dialog;
 * kCancelled means the user closed the one shown.
 */
#include "platform/sys/portal_save_dialog.h"

#include <dbus/dbus.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace vt::sys {
namespace {

// libdbus is loaded with the first save dialog, not with the program: it (with systemd's library
// and the compression and crypto libraries behind it) held the window back at every start, for a
// dialog that most starts never open. Only the functions named here are used.
#define VT_DBUS_FUNCTIONS(X)                   \
  X(dbus_address_escape_value)                 \
  X(dbus_bus_add_match)                        \
  X(dbus_bus_get_unique_name)                  \
  X(dbus_bus_name_has_owner)                   \
  X(dbus_bus_register)                         \
  X(dbus_connection_close)                     \
  X(dbus_connection_open_private)              \
  X(dbus_connection_pop_message)               \
  X(dbus_connection_read_write)                \
  X(dbus_connection_send_with_reply_and_block) \
  X(dbus_connection_set_exit_on_disconnect)    \
  X(dbus_connection_unref)                     \
  X(dbus_error_free)                           \
  X(dbus_error_init)                           \
  X(dbus_error_is_set)                         \
  X(dbus_free)                                 \
  X(dbus_message_get_args)                     \
  X(dbus_message_get_path)                     \
  X(dbus_message_get_sender)                   \
  X(dbus_message_is_signal)                    \
  X(dbus_message_iter_append_basic)            \
  X(dbus_message_iter_close_container)         \
  X(dbus_message_iter_get_arg_type)            \
  X(dbus_message_iter_get_basic)               \
  X(dbus_message_iter_init)                    \
  X(dbus_message_iter_init_append)             \
  X(dbus_message_iter_next)                    \
  X(dbus_message_iter_open_container)          \
  X(dbus_message_iter_recurse)                 \
  X(dbus_message_new_method_call)              \
  X(dbus_message_unref)                        \
  X(dbus_validate_utf8)

// One pointer per listed function, typed exactly as libdbus declares it, so calls through Bus()
// type-check as direct calls would.
struct DbusLibrary {
#define VT_DBUS_DECLARE(name) decltype(&::name) name = nullptr;
  VT_DBUS_FUNCTIONS(VT_DBUS_DECLARE)
#undef VT_DBUS_DECLARE
};

// Null when the library cannot be loaded or when any listed symbol is missing, so a partial table
// is never used.
std::unique_ptr<DbusLibrary> LoadDbusLibrary() {
  // Kept for the life of the process, as libdbus expects.
  void* library = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto functions = std::make_unique<DbusLibrary>();
  bool complete = true;
#define VT_DBUS_RESOLVE(name)                                                   \
  functions->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  complete = complete && functions->name != nullptr;
  VT_DBUS_FUNCTIONS(VT_DBUS_RESOLVE)
#undef VT_DBUS_RESOLVE
  return complete ? std::move(functions) : nullptr;
}

// Loaded by the first caller; null when the library is missing (no portal then).
const DbusLibrary* LoadedBus() {
  // Loaded once, under the thread-safe initialisation of a function-local static; a failure is not
  // retried later.
  static const std::unique_ptr<DbusLibrary> library = LoadDbusLibrary();
  return library.get();
}

// Only called once LoadedBus() has been found.
const DbusLibrary& Bus() {
  // Dereferences without checking: calling this when LoadedBus() is null is undefined.
  return *LoadedBus();
}

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kFileChooser[] = "org.freedesktop.portal.FileChooser";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
// SaveFile only opens the dialog and answers at once; the user's choice comes later as a signal.
constexpr int kCallTimeoutMs = 30000;

// Closes before dropping the reference, the order a private connection requires.
struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    Bus().dbus_connection_close(connection);
    Bus().dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
  void operator()(DBusMessage* message) const { Bus().dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Owns a DBusError for one scope; it is not copyable, because a copy would free the same message
// twice.
class Error {
 public:
  Error() { Bus().dbus_error_init(&error_); }
  ~Error() { Bus().dbus_error_free(&error_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  DBusError* get() { return &error_; }
  // Only meaningful after a call that was handed get().
  bool is_set() const { return Bus().dbus_error_is_set(&error_); }

 private:
  DBusError error_;
};

// The session bus, if there is one. libdbus's own lookup would launch a new bus for the X display
// when none is announced, and leave it running; without a bus there is no portal anyway.
std::string SessionBusAddress() {
  // A set address is used as given; only when it is absent is the per-user socket looked for.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  // Only an existing socket counts, so no bus is started or guessed at.
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  // Escaped because some characters are not allowed raw in a D-Bus address value; for
  // "/run/user/1000" the result is "unix:path=/run/user/1000/bus".
  char* escaped = Bus().dbus_address_escape_value(socket.c_str());
  if (!escaped) return {};
  std::string result = std::string("unix:path=") + escaped;
  Bus().dbus_free(escaped);
  return result;
}

// Null for no address, a failed connection or a failed Hello; registering also gives the
// connection the unique name that ExpectedHandle needs.
Connection ConnectToSessionBus() {
  const std::string address = SessionBusAddress();
  if (address.empty()) return nullptr;
  Error error;
  Connection connection(Bus().dbus_connection_open_private(address.c_str(), error.get()));
  if (!connection) return nullptr;
  // The default would end the whole program when the bus goes away.
  Bus().dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  if (!Bus().dbus_bus_register(connection.get(), error.get())) return nullptr;
  return connection;
}

// Blocks until the bus accepts or rejects the rule.
bool AddMatch(DBusConnection* connection, const std::string& rule) {
  Error error;
  Bus().dbus_bus_add_match(connection, rule.c_str(), error.get());
  return !error.is_set();
}

// Matches only Response signals on the one request path, so other requests' answers are not
// delivered.
std::string ResponseRule(const std::string& handle) {
  return std::string("type='signal',interface='") + kRequest + "',member='Response',path='" +
         handle + "'";
}

std::string NewToken() {
  // Atomic, so concurrent dialogs in one process get distinct tokens, such as "voxtape_4242_1" and
  // then "voxtape_4242_2".
  static std::atomic<unsigned> counter{0};
  return "voxtape_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// The portal puts the request object at .../request/<our unique name, ':' dropped, '.' ->
// '_'>/<token>.
std::string ExpectedHandle(std::string sender, const std::string& token) {
  // For sender ":1.42" and token "t" the handle becomes
  // "/org/freedesktop/portal/desktop/request/1_42/t".
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Appends one {key: variant} entry to an a{sv} dict; value points at the value's storage, which
// for strings is a pointer to the char pointer. The chain stops at the first failure, and the
// caller then discards the half-built message.
bool AppendVariant(DBusMessageIter* dict, const char* key, int type, const void* value,
                   const char* signature) {
  DBusMessageIter entry, variant;
  return Bus().dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
         Bus().dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
         Bus().dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) &&
         Bus().dbus_message_iter_append_basic(&variant, type, value) &&
         Bus().dbus_message_iter_close_container(&entry, &variant) &&
         Bus().dbus_message_iter_close_container(dict, &entry);
}

// One filter: (sa(us)), a name and its one glob.
bool AppendFilter(DBusMessageIter* container, const SaveFileFilter& filter) {
  const char* name = filter.name.c_str();
  const char* pattern = filter.pattern.c_str();
  // The rule type sent with each pattern: 0 marks it as a glob.
  const dbus_uint32_t kGlob = 0;
  DBusMessageIter entry, rules, rule;
  return Bus().dbus_message_iter_open_container(container, DBUS_TYPE_STRUCT, nullptr, &entry) &&
         Bus().dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name) &&
         Bus().dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "(us)", &rules) &&
         Bus().dbus_message_iter_open_container(&rules, DBUS_TYPE_STRUCT, nullptr, &rule) &&
         Bus().dbus_message_iter_append_basic(&rule, DBUS_TYPE_UINT32, &kGlob) &&
         Bus().dbus_message_iter_append_basic(&rule, DBUS_TYPE_STRING, &pattern) &&
         Bus().dbus_message_iter_close_container(&rules, &rule) &&
         Bus().dbus_message_iter_close_container(&entry, &rules) &&
         Bus().dbus_message_iter_close_container(container, &entry);
}

// filters: a(sa(us)), the file types in the order given.
bool AppendFilters(DBusMessageIter* dict, const std::vector<SaveFileFilter>& filters) {
  // Built by hand rather than with AppendVariant, because the value is a container, not a basic
  // type.
  const char* key = "filters";
  DBusMessageIter entry, variant, list;
  if (!Bus().dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) ||
      !Bus().dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) ||
      !Bus().dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant) ||
      !Bus().dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list)) {
    return false;
  }
  // On failure the containers are left open; SaveFileCall then drops the whole message.
  for (const SaveFileFilter& filter : filters)
    if (!AppendFilter(&list, filter)) return false;
  return Bus().dbus_message_iter_close_container(&variant, &list) &&
         Bus().dbus_message_iter_close_container(&entry, &variant) &&
         Bus().dbus_message_iter_close_container(dict, &entry);
}

Message SaveFileCall(const std::string& title, unsigned long parent_xid,
                     const std::vector<SaveFileFilter>& filters, const std::string& token) {
  Message call(
      Bus().dbus_message_new_method_call(kPortalName, kPortalPath, kFileChooser, "SaveFile"));
  // Null only when libdbus cannot make the message.
  if (!call) return nullptr;
  // The portal's way to name the window the dialog belongs to: "x11:" and the id in hex.
  char parent_text[32] = "";
  // A parent of 0 sends the empty string, meaning no parent; 0x3a00007 gives "x11:3a00007".
  if (parent_xid != 0) std::snprintf(parent_text, sizeof parent_text, "x11:%lx", parent_xid);
  const char* parent_window = parent_text;
  const char* title_text = title.c_str();
  const char* token_text = token.c_str();
  const dbus_bool_t modal = TRUE;
  DBusMessageIter args, options;
  Bus().dbus_message_iter_init_append(call.get(), &args);
  const bool ok =
      Bus().dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent_window) &&
      Bus().dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title_text) &&
      Bus().dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options) &&
      AppendVariant(&options, "handle_token", DBUS_TYPE_STRING, &token_text, "s") &&
      AppendVariant(&options, "modal", DBUS_TYPE_BOOLEAN, &modal, "b") &&
      (filters.empty() || AppendFilters(&options, filters)) &&
      Bus().dbus_message_iter_close_container(&args, &options);
  if (!ok) return nullptr;
  return call;
}

// The first of the "uris" in a Response's results, and the name of the "current_filter": the file
// type the user left chosen.
struct ResponseResults {
  std::string uri;
  std::string filter_name;
};

// Reads the a{sv} results: entries with an unexpected shape are skipped, and a missing key leaves
// its field empty.
ResponseResults ReadResults(DBusMessageIter* results) {
  ResponseResults read;
  if (Bus().dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return read;
  DBusMessageIter entries;
  Bus().dbus_message_iter_recurse(results, &entries);
  for (; Bus().dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
       Bus().dbus_message_iter_next(&entries)) {
    DBusMessageIter entry, variant, inner;
    Bus().dbus_message_iter_recurse(&entries, &entry);
    if (Bus().dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    Bus().dbus_message_iter_get_basic(&entry, &key);
    if (!Bus().dbus_message_iter_next(&entry) ||
        Bus().dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) {
      continue;
    }
    Bus().dbus_message_iter_recurse(&entry, &variant);
    const std::string_view name = key;
    if (name == "uris" && Bus().dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_ARRAY) {
      Bus().dbus_message_iter_recurse(&variant, &inner);
      // Only the first URI is taken; a later "uris" entry would replace it.
      if (Bus().dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING) continue;
      const char* uri = nullptr;
      Bus().dbus_message_iter_get_basic(&inner, &uri);
      read.uri = uri;
    } else if (name == "current_filter" &&
               Bus().dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRUCT) {
      // current_filter is (sa(us)); its leading string is the filter's name.
      Bus().dbus_message_iter_recurse(&variant, &inner);
      if (Bus().dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING) continue;
      const char* filter = nullptr;
      Bus().dbus_message_iter_get_basic(&inner, &filter);
      read.filter_name = filter;
    }
  }
  return read;
}

PortalResult ReadResponse(DBusMessage* response, const std::vector<SaveFileFilter>& filters,
                          SaveFileChoice* choice) {
  DBusMessageIter args;
  // The first argument must be the uint32 response code; anything malformed is treated as no
  // usable portal.
  if (!Bus().dbus_message_iter_init(response, &args) ||
      Bus().dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32) {
    return PortalResult::kNoPortal;
  }
  dbus_uint32_t code = 0;
  Bus().dbus_message_iter_get_basic(&args, &code);
  // 1: the user cancelled; 2: the dialog was ended some other way. Either way the user saw it.
  if (code != 0) return PortalResult::kCancelled;
  // A success code without results, or with a URI that is not a local file, also falls back.
  if (!Bus().dbus_message_iter_next(&args)) return PortalResult::kNoPortal;
  const ResponseResults results = ReadResults(&args);
  SaveFileChoice chosen;
  if (!FileUriToPath(results.uri, &chosen.path)) return PortalResult::kNoPortal;
  // Matched by name against the filters sent; with duplicate names the last one wins, and with no
  // match chosen.filter stays as SaveFileChoice made it.
  for (std::size_t i = 0; i < filters.size(); ++i)
    if (filters[i].name == results.filter_name) chosen.filter = static_cast<int>(i);
  *choice = std::move(chosen);
  return PortalResult::kChosen;
}

// True when the portal that took our call has left the bus.
bool PortalLeft(DBusMessage* message, const std::string& portal_owner) {
  // The signal's three strings point into the message and are valid only while it lives.
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  Error error;
  if (!Bus().dbus_message_get_args(message, error.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                   &old_owner, DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID)) {
    return false;
  }
  // With owner ":1.7", old ":1.7" and new "" the portal has gone; a new owner differing from
  // ":1.7" also counts as leaving.
  return std::string_view(name) == kPortalName && portal_owner == old_owner &&
         portal_owner != new_owner;
}

PortalResult WaitForResponse(DBusConnection* connection, const std::string& portal_owner,
                             const std::vector<std::string>& handles,
                             const std::vector<SaveFileFilter>& filters, SaveFileChoice* choice) {
  for (;;) {
    // Messages already queued are handled first; only an empty queue blocks for more.
    Message message(Bus().dbus_connection_pop_message(connection));
    if (!message) {
      // -1 waits with no timeout; false means the connection is closed.
      if (!Bus().dbus_connection_read_write(connection, -1)) return PortalResult::kNoPortal;
      continue;
    }
    DBusMessage* m = message.get();
    // libdbus's own message when the bus connection drops.
    if (Bus().dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected")) {
      return PortalResult::kNoPortal;
    }
    const char* sender = Bus().dbus_message_get_sender(m);
    // Messages without a sender cannot be matched below and are skipped.
    if (!sender) continue;
    if (Bus().dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
        std::string_view(sender) == DBUS_SERVICE_DBUS) {
      if (PortalLeft(m, portal_owner)) return PortalResult::kNoPortal;
      continue;
    }
    const char* object = Bus().dbus_message_get_path(m);
    // Only a Response from the same unique name that answered SaveFile, on one of the expected
    // request paths, ends the wait; anything else is dropped.
    if (Bus().dbus_message_is_signal(m, kRequest, "Response") && portal_owner == sender && object &&
        std::find(handles.begin(), handles.end(), object) != handles.end()) {
      return ReadResponse(m, filters, choice);
    }
  }
}

PortalResult Choose(const std::string& title, unsigned long parent_xid,
                    const std::vector<SaveFileFilter>& filters, SaveFileChoice* choice) {
  // libdbus only accepts valid UTF-8 strings; checking first turns a bad title or filter into a
  // fallback rather than a failed build.
  if (!Bus().dbus_validate_utf8(title.c_str(), nullptr)) return PortalResult::kNoPortal;
  for (const SaveFileFilter& filter : filters) {
    if (!Bus().dbus_validate_utf8(filter.name.c_str(), nullptr) ||
        !Bus().dbus_validate_utf8(filter.pattern.c_str(), nullptr)) {
      return PortalResult::kNoPortal;
    }
  }
  Connection bus = ConnectToSessionBus();
  if (!bus) return PortalResult::kNoPortal;
  DBusConnection* connection = bus.get();

  // Watch the portal's name before asking whether it runs, so its leaving is never missed.
  if (!AddMatch(connection, std::string("type='signal',sender='") + DBUS_SERVICE_DBUS +
                                "',interface='" + DBUS_INTERFACE_DBUS +
                                "',member='NameOwnerChanged',arg0='" + kPortalName + "'")) {
    return PortalResult::kNoPortal;
  }
  // Shared by the calls below; each failure returns at once, so it is never passed on while set.
  Error error;
  if (!Bus().dbus_bus_name_has_owner(connection, kPortalName, error.get())) {
    return PortalResult::kNoPortal;
  }

  // The answer may come before SaveFile's reply is read: listen on the request object first.
  const char* unique_name = Bus().dbus_bus_get_unique_name(connection);
  if (!unique_name) return PortalResult::kNoPortal;
  const std::string token = NewToken();
  // Predicted from the token so its match can be added before the call goes out.
  std::vector<std::string> handles{ExpectedHandle(unique_name, token)};
  if (!AddMatch(connection, ResponseRule(handles.front()))) return PortalResult::kNoPortal;

  // A failure to build the call also falls back.
  Message call = SaveFileCall(title, parent_xid, filters, token);
  if (!call) return PortalResult::kNoPortal;
  // An error here (no file chooser behind the portal, the portal gone) leaves other dialogs.
  Message reply(Bus().dbus_connection_send_with_reply_and_block(connection, call.get(),
                                                                kCallTimeoutMs, error.get()));
  // Waits up to kCallTimeoutMs for the immediate reply.
  if (!reply) return PortalResult::kNoPortal;
  const char* handle = nullptr;
  if (!Bus().dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_OBJECT_PATH, &handle,
                                   DBUS_TYPE_INVALID)) {
    return PortalResult::kNoPortal;
  }
  // The unique name of the portal process, used to accept only its signals and to notice its
  // leaving.
  const char* portal_owner = Bus().dbus_message_get_sender(reply.get());
  if (!portal_owner) return PortalResult::kNoPortal;
  // Older portals choose the request object themselves.
  if (handles.front() != handle) {
    // The second match is added only after the reply, so the answer could in principle come before
    // it; the first match covers portals that use the token.
    handles.emplace_back(handle);
    if (!AddMatch(connection, ResponseRule(handles.back()))) return PortalResult::kNoPortal;
  }
  return WaitForResponse(connection, portal_owner, handles, filters, choice);
}

// Value of one hex digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool FileUriToPath(const std::string& uri, std::string* path) {
  constexpr std::string_view kScheme = "file://";
  constexpr std::string_view kLocalhost = "localhost";
  if (uri.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = uri[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kScheme[i]) return false;
  }
  std::string_view rest = std::string_view(uri).substr(kScheme.size());
  if (rest.starts_with(kLocalhost)) rest.remove_prefix(kLocalhost.size());
  // Anything else before the path names another machine.
  if (rest.empty() || rest.front() != '/' || rest.find('#') != std::string_view::npos) {
    return false;
  }
  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded += rest[i];
      continue;
    }
    // Needs two characters after '%': "%4" at the end fails.
    if (i + 2 >= rest.size()) return false;
    const int high = HexValue(rest[i + 1]);
    const int low = HexValue(rest[i + 2]);
    if (high < 0 || low < 0) return false;
    const char c = static_cast<char>(high * 16 + low);
    // A NUL would cut the name short; an escaped '/' would change which folder it is in.
    if (c == '\0' || c == '/') return false;
    decoded += c;
    // Skips the two digits just decoded.
    i += 2;
  }
  *path = std::move(decoded);
  return true;
}

PortalResult ChooseSaveFileWithPortal(const std::string& title, unsigned long parent_window,
                                      const std::vector<SaveFileFilter>& filters,
                                      SaveFileChoice* choice) {
  // Checked here so that Bus() below never dereferences null.
  if (LoadedBus() == nullptr) return PortalResult::kNoPortal;
  // Any exception, such as a failed allocation, becomes kNoPortal so the caller can still offer
  // another dialog.
  try {
    return Choose(title, parent_window, filters, choice);
  } catch (...) {
    return PortalResult::kNoPortal;
  }
}

}  // namespace vt::sys
