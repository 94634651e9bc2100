#include "portal_chooser.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <stdexcept>

#include "process_files.h"
#include "tcl_text.h"

namespace updateToQuelmira2 {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// A failure on the bus: the portal does not answer.
struct BusFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// sd-bus returns a negative errno on failure.
int check(int result) {
  if (result < 0) throw BusFailure(std::strerror(-result));
  return result;
}

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unescaped "?" or "#" would start a query or fragment, which no file has.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '?' || c == '#') return std::nullopt;
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      if (c == '\0') return std::nullopt;
      i += 2;
    }
    decoded += c;
  }
  return decoded;
}

enum class Stage { kWaiting, kAnswered, kUnavailable };

// One call of the chooser, as the bus's callbacks see it.
struct Exchange {
  explicit Exchange(const PortalRequest& request) : request(request) {}
  const PortalRequest& request;
  sd_bus* bus = nullptr;
  std::string token;         // the last element of the request's path
  std::string request_path;  // where the portal answers: predicted, then as it said
  Stage stage = Stage::kWaiting;
  std::vector<std::string> uris;
};

// Runs one step of the exchange from a bus callback, where nothing may be
// thrown; once it is decided, later messages change nothing.
template <typename Step>
int guarded(void* userdata, Step step) {
  Exchange& exchange = *static_cast<Exchange*>(userdata);
  if (exchange.stage != Stage::kWaiting) return 0;
  try {
    step(exchange);
  } catch (const std::exception&) {
    exchange.stage = Stage::kUnavailable;
  }
  return 0;
}

void check_reply(sd_bus_message* reply) {
  if (sd_bus_message_is_method_error(reply, nullptr))
    throw BusFailure(sd_bus_message_get_error(reply)->name);
}

std::string new_token() {
  std::random_device random;
  return "updateToQuelmira2_" + std::to_string(random());
}

// Where the portal answers a request made with `token`: its path holds the
// caller's unique name without the ":" and with "_" for ".".
std::string request_path(sd_bus* bus, const std::string& token) {
  const char* unique_name = nullptr;
  check(sd_bus_get_unique_name(bus, &unique_name));
  std::string sender = unique_name + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void open_container(sd_bus_message* message, char type, const char* contents) {
  check(sd_bus_message_open_container(message, type, contents));
}

void close_container(sd_bus_message* message) { check(sd_bus_message_close_container(message)); }

// An entry of an a{sv} whose value, of type `signature`, the caller appends.
void open_entry(sd_bus_message* message, const char* key, const char* signature) {
  open_container(message, 'e', "sv");
  check(sd_bus_message_append(message, "s", key));
  open_container(message, 'v', signature);
}

void close_entry(sd_bus_message* message) {
  close_container(message);
  close_container(message);
}

void append_filter(sd_bus_message* message, const PortalFilter& filter) {
  open_container(message, 'r', "sa(us)");
  check(sd_bus_message_append(message, "s", filter.label.c_str()));
  open_container(message, 'a', "(us)");
  for (const std::string& pattern : filter.patterns)
    check(sd_bus_message_append(message, "(us)", 0u, pattern.c_str()));  // 0: a glob
  close_container(message);
  close_container(message);
}

void append_options(sd_bus_message* message, const Exchange& exchange) {
  const PortalRequest& request = exchange.request;
  open_container(message, 'a', "{sv}");
  check(sd_bus_message_append(message, "{sv}", "handle_token", "s", exchange.token.c_str()));
  check(sd_bus_message_append(message, "{sv}", "modal", "b", 1));
  check(sd_bus_message_append(message, "{sv}", "directory", "b", request.directory));
  check(sd_bus_message_append(message, "{sv}", "multiple", "b", request.multiple));
  if (!request.filters.empty()) {
    open_entry(message, "filters", "a(sa(us))");
    open_container(message, 'a', "(sa(us))");
    for (const PortalFilter& filter : request.filters) append_filter(message, filter);
    close_container(message);
    close_entry(message);
    open_entry(message, "current_filter", "(sa(us))");
    append_filter(message, request.filters.front());
    close_entry(message);
  }
  close_container(message);
}

// The "uris" of a response's results (an a{sv}).
std::vector<std::string> uris_in(sd_bus_message* results) {
  std::vector<std::string> uris;
  check(sd_bus_message_enter_container(results, 'a', "{sv}"));
  while (check(sd_bus_message_enter_container(results, 'e', "sv")) > 0) {
    const char* key = nullptr;
    check(sd_bus_message_read(results, "s", &key));
    if (std::strcmp(key, "uris") == 0) {
      check(sd_bus_message_enter_container(results, 'v', "as"));
      check(sd_bus_message_enter_container(results, 'a', "s"));
      const char* uri = nullptr;
      while (check(sd_bus_message_read(results, "s", &uri)) > 0) uris.push_back(uri);
      check(sd_bus_message_exit_container(results));
      check(sd_bus_message_exit_container(results));
    } else {
      check(sd_bus_message_skip(results, "v"));
    }
    check(sd_bus_message_exit_container(results));
  }
  check(sd_bus_message_exit_container(results));
  return uris;
}

// Sees every message that arrives, as the answer may come before the bus
// confirms a subscription made after the call, which sd-bus's own matching
// waits for.
int on_message(sd_bus_message* message, void* userdata, sd_bus_error*) {
  return guarded(userdata, [&](Exchange& exchange) {
    if (sd_bus_message_is_signal(message, kRequest, "Response") <= 0 ||
        exchange.request_path != sd_bus_message_get_path(message))
      return;
    uint32_t code = 0;
    check(sd_bus_message_read(message, "u", &code));
    // 1 is a cancel, 2 a dialog closed some other way: nothing was chosen.
    if (code == 0) exchange.uris = uris_in(message);
    exchange.stage = Stage::kAnswered;
  });
}

// Has the bus pass on the portal's answers at `path` (on_message takes them).
void subscribe_to_responses(sd_bus* bus, const std::string& path) {
  check(sd_bus_match_signal_async(bus, nullptr, kPortal, path.c_str(), kRequest, "Response",
                                  nullptr, nullptr, nullptr));
}

// A portal that leaves the bus will not answer; Tk's dialog takes over.
int on_portal_owner_changed(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  return guarded(userdata, [&](Exchange& exchange) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    check(sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner));
    if (*new_owner == '\0') exchange.stage = Stage::kUnavailable;
  });
}

void watch_portal_owner(Exchange& exchange) {
  const std::string rule =
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='" +
      std::string(kPortal) + "'";
  check(sd_bus_add_match_async(exchange.bus, nullptr, rule.c_str(), on_portal_owner_changed,
                               nullptr, &exchange));
}

int on_open_file_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  return guarded(userdata, [&](Exchange& exchange) {
    check_reply(reply);
    const char* handle = nullptr;
    check(sd_bus_message_read(reply, "o", &handle));
    // A portal older than handle_token answers on a path of its own.
    if (handle != exchange.request_path) {
      exchange.request_path = handle;
      subscribe_to_responses(exchange.bus, handle);
    }
  });
}

void send_open_file(Exchange& exchange) {
  sd_bus_message* created = nullptr;
  check(sd_bus_message_new_method_call(exchange.bus, &created, kPortal, kPortalPath, kFileChooser,
                                       "OpenFile"));
  const Message call(created);
  check(sd_bus_message_append(call.get(), "ss", exchange.request.parent_window.c_str(),
                              exchange.request.title.c_str()));
  append_options(call.get(), exchange);
  check(sd_bus_call_async(exchange.bus, nullptr, call.get(), on_open_file_reply, &exchange, 0));
}

// Portals before version 3 ignore "directory" and would offer files.
int on_version(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  return guarded(userdata, [&](Exchange& exchange) {
    check_reply(reply);
    uint32_t version = 0;
    check(sd_bus_message_read(reply, "v", "u", &version));
    if (version < (exchange.request.directory ? 3u : 1u))
      throw BusFailure("the portal's file chooser is too old");
    send_open_file(exchange);
  });
}

// Milliseconds from now until `until` (CLOCK_MONOTONIC microseconds).
int milliseconds_until(uint64_t until) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  return until <= now_us ? 0 : static_cast<int>((until - now_us + 999) / 1000);
}

// Handles the program's next event, the window's or the bus's: its socket
// ready, or its next time-out due.
void handle_next_event(sd_bus* bus) {
  const int fd = check(sd_bus_get_fd(bus));
  const int events = check(sd_bus_get_events(bus));
  uint64_t until = 0;
  check(sd_bus_get_timeout(bus, &until));
  const int mask = (events & POLLIN ? TCL_READABLE : 0) | (events & POLLOUT ? TCL_WRITABLE : 0);
  Tcl_CreateFileHandler(
      fd, mask, [](ClientData, int) {}, nullptr);
  const Tcl_TimerToken timer = until == UINT64_MAX
                                   ? nullptr
                                   : Tcl_CreateTimerHandler(
                                         milliseconds_until(until), [](ClientData) {}, nullptr);
  Tcl_DoOneEvent(TCL_ALL_EVENTS);
  Tcl_DeleteTimerHandler(timer);
  Tcl_DeleteFileHandler(fd);
}

std::vector<std::string> local_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    if (std::optional<std::string> path = path_of_file_uri(uri))
      paths.push_back(*path);
    else
      print_error("the chooser gave no local file: " + uri);
  }
  return paths;
}

// The result of the command `words`, or nullopt when it fails.
std::optional<std::string> evaluated(Tcl_Interp* interp, std::vector<Tcl_Obj*> words) {
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  const int status =
      Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  std::optional<std::string> result;
  if (status == TCL_OK) result = Tcl_GetStringResult(interp);
  Tcl_ResetResult(interp);
  return result;
}

Tcl_Obj* word(const char* text) { return Tcl_NewStringObj(text, -1); }

// The portal's handle of the X11 window that the window manager knows for
// the Tk window `path`'s toplevel: Tk's wrapper, the parent of the
// toplevel's own window ("wm frame" gives the window manager's decoration
// instead). "" without Tk or X11.
std::string x11_parent(Tcl_Interp* interp, Tcl_Obj* path) {
  const std::optional<std::string> toplevel =
      evaluated(interp, {word("winfo"), word("toplevel"), path});
  if (!toplevel) return "";
  const std::optional<std::string> id =
      evaluated(interp, {word("winfo"), word("id"), word(toplevel->c_str())});
  const std::optional<std::string> screen =
      evaluated(interp, {word("winfo"), word("screen"), word(toplevel->c_str())});
  if (!id || !screen) return "";
  Display* display = XOpenDisplay(screen->c_str());
  if (!display) return "";
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  std::string handle;
  if (XQueryTree(display, std::stoul(*id, nullptr, 16), &root, &parent, &children, &count)) {
    if (children) XFree(children);
    char hex[32];
    std::snprintf(hex, sizeof hex, "x11:%lx", parent);
    handle = hex;
  }
  XCloseDisplay(display);
  return handle;
}

// Tk's file types, {label patterns ?mac type?} each; Tk takes an extension
// ".als" for "*.als".
std::vector<PortalFilter> filters_of(Tcl_Interp* interp, Tcl_Obj* types) {
  int count = 0;
  Tcl_Obj** type = nullptr;
  if (Tcl_ListObjGetElements(interp, types, &count, &type) != TCL_OK)
    throw std::runtime_error(Tcl_GetStringResult(interp));
  std::vector<PortalFilter> filters;
  for (int i = 0; i < count; ++i) {
    int parts = 0, pattern_count = 0;
    Tcl_Obj **part = nullptr, **patterns = nullptr;
    if (Tcl_ListObjGetElements(interp, type[i], &parts, &part) != TCL_OK || parts < 2 ||
        Tcl_ListObjGetElements(interp, part[1], &pattern_count, &patterns) != TCL_OK)
      throw std::runtime_error("bad file type: " + std::string(Tcl_GetString(type[i])));
    PortalFilter filter{from_tcl(Tcl_GetString(part[0])), {}};
    for (int j = 0; j < pattern_count; ++j) {
      const std::string pattern = from_tcl(Tcl_GetString(patterns[j]));
      filter.patterns.push_back(pattern.starts_with('.') ? "*" + pattern : pattern);
    }
    filters.push_back(filter);
  }
  return filters;
}

PortalRequest request_of(Tcl_Interp* interp, int objc, Tcl_Obj* const* objv) {
  if (objc < 2 || objc % 2 != 0)
    throw std::runtime_error("usage: portal_choose dialog ?option value ...?");
  PortalRequest request;
  const std::string dialog = Tcl_GetString(objv[1]);
  if (dialog != "tk_getOpenFile" && dialog != "tk_chooseDirectory")
    throw std::runtime_error("no portal chooser for " + dialog);
  request.directory = dialog == "tk_chooseDirectory";
  for (int i = 2; i < objc; i += 2) {
    const std::string option = Tcl_GetString(objv[i]);
    Tcl_Obj* value = objv[i + 1];
    int flag = 0;
    if (option == "-title") {
      request.title = from_tcl(Tcl_GetString(value));
    } else if (option == "-parent") {
      request.parent_window = x11_parent(interp, value);
    } else if (option == "-filetypes") {
      request.filters = filters_of(interp, value);
    } else if (option == "-multiple" && Tcl_GetBooleanFromObj(interp, value, &flag) == TCL_OK) {
      request.multiple = flag;
    } else {
      throw std::runtime_error("the portal's chooser takes no " + option + " " +
                               Tcl_GetString(value));
    }
  }
  return request;
}

Tcl_Obj* path_obj(const std::string& path) {
  const std::string text = to_tcl(path);
  return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
}

// As Tk's dialogs answer: a list of paths with -multiple, else one path;
// "" when cancelled.
Tcl_Obj* result_obj(const std::vector<std::string>& paths, bool multiple) {
  if (!multiple) return paths.empty() ? Tcl_NewObj() : path_obj(paths.front());
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& path : paths) Tcl_ListObjAppendElement(nullptr, list, path_obj(path));
  return list;
}

int portal_choose_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const* objv) {
  try {
    const PortalRequest request = request_of(interp, objc, objv);
    const std::optional<std::vector<std::string>> paths = choose_through_portal(request);
    if (!paths) throw std::runtime_error("no desktop portal answers");
    Tcl_SetObjResult(interp, result_obj(*paths, request.multiple));
    return TCL_OK;
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
    return TCL_ERROR;
  }
}

}  // namespace

std::optional<std::string> path_of_file_uri(std::string_view uri) {
  if (uri.size() < 5 || !equal_ignoring_case(uri.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    const size_t path_start = rest.find('/', 2);
    if (path_start == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(2, path_start - 2);
    if (!host.empty() && !equal_ignoring_case(host, "localhost")) return std::nullopt;
    rest = rest.substr(path_start);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  return percent_decoded(rest);
}

std::optional<std::vector<std::string>> choose_through_portal(const PortalRequest& request) {
  Exchange exchange(request);
  try {
    sd_bus* opened = nullptr;
    check(sd_bus_open_user(&opened));
    const Bus bus(opened);
    exchange.bus = bus.get();
    exchange.token = new_token();
    exchange.request_path = request_path(exchange.bus, exchange.token);
    // Subscribed before the call, so that no answer can come first.
    check(sd_bus_add_filter(exchange.bus, nullptr, on_message, &exchange));
    subscribe_to_responses(exchange.bus, exchange.request_path);
    watch_portal_owner(exchange);
    check(sd_bus_call_method_async(exchange.bus, nullptr, kPortal, kPortalPath,
                                   "org.freedesktop.DBus.Properties", "Get", on_version, &exchange,
                                   "ss", kFileChooser, "version"));
    while (exchange.stage == Stage::kWaiting)
      if (check(sd_bus_process(exchange.bus, nullptr)) == 0) handle_next_event(exchange.bus);
  } catch (const BusFailure&) {
    return std::nullopt;
  }
  if (exchange.stage == Stage::kUnavailable) return std::nullopt;
  return local_paths(exchange.uris);
}

void register_portal_chooser(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "portal_choose", portal_choose_command, nullptr, nullptr);
}

}  // namespace updateToQuelmira2
