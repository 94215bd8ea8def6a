/*
 * Runs the shell on GTK 3 and WebKitGTK: it makes the windows and their web views, serves the two
 * custom URI schemes, and joins pages to the rest of the program through hooks. A page calls the
 * injected script, which posts a message with the window's secret; on_message checks it and passes
 * it to a hook or to shell_op, and the answer goes back through reply_for. Events travel the other
 * way, from emit_to through the GUI queue to deliver. GTK work belongs to the thread that called
 * open, and other threads reach it by post_gui. The window map has a lock because other threads
 * look up labels and visibility. A shell is opened, given its hooks, and then run.
 */
#include "platform/gtk_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/disk.h"
#include "platform/drops.h"
#include "platform/notify.h"

namespace tarn::gtk {

namespace {

// Has no final slash: is_app_uri asks for one after it, and build adds one before the page's own
// address.
constexpr const char* kAppOrigin = "tarn://localhost";
// The page script finds its handler by this name. The signal detail "::tarn" in build spells the
// same name out and must change with it.
constexpr const char* kChannel = "tarn";

// Gives two digits a byte, high half first, so 0xa7 becomes "a7" and 24 bytes become 48
// characters. A failed random source ends the program, because on_message relies on the secret
// being impossible to guess.
std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(bytes)) != 1) {
    std::fprintf(stderr, "tarn: no randomness for the command channel\n");
    std::abort();
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) (out += digits[c >> 4]) += digits[c & 15];
  return out;
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri), o(kAppOrigin);
  return u.size() >= o.size() + 1 && u.substr(0, o.size()) == o && u[o.size()] == '/';
}

// Owns a heap closure for one GLib idle call.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes the job run once. GLib then calls drop_posted, which frees the
  // closure; it does the same for a source destroyed before it ran.
  return G_SOURCE_REMOVE;
}
void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Queues fn to the GUI thread's loop; never runs it at once, whichever thread calls.
void queue_gui(std::function<void()> fn) {
  // The null context is the default one, which gtk_main runs. Jobs have idle priority, so waiting
  // input and redraws go first, and jobs of equal priority run in the order they were queued.
  GSource* s = g_idle_source_new();
  g_source_set_callback(s, run_posted, new std::function<void()>(std::move(fn)), drop_posted);
  g_source_attach(s, nullptr);
  // The context took its own reference when the source was attached, so this one can go.
  g_source_unref(s);
}

// A steady clock keeps the age of a waiting drop right when the system time is changed.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string internals_script(const std::string& label, const std::string& secret) {
  // As JSON both texts become quoted and escaped literals, so a quote in a label cannot end the
  // string in the script.
  Json l = label, s = secret;
  return R"js((function () {
  "use strict";
  if (window !== window.top || window.__TARN_INTERNALS__) return;
  const label = )js" + json::compact(l) + R"js(, secret = )js" + json::compact(s) + R"js(;
  const handler = window.webkit.messageHandlers.)js" + kChannel + R"js(;
  function post(message) {
    message.s = secret;
    return handler.postMessage(message).then(function (r) {
      if (r && r.ok) return r.value;
      throw (r && typeof r.error === "string") ? r.error : "the shell gave no answer";
    });
  }
  const listeners = new Map();
  let next = 1;
  const api = {
    label: label,
    invoke: function (command, args) { return post({ k: "invoke", command: String(command), args: args || {} }); },
    listen: function (event, fn) {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, fn);
      return Promise.resolve(id);
    },
    unlisten: function (event, id) {
      const m = listeners.get(event);
      if (m) m.delete(id);
      return Promise.resolve();
    },
    emit: function (event, payload) {
      return post({ k: "emit", event: String(event), payload: payload === undefined ? null : payload }).then(function () {});
    },
    emitTo: function (target, event, payload) {
      return post({ k: "emitTo", target: String(target), event: String(event),
                    payload: payload === undefined ? null : payload }).then(function () {});
    },
    shell: function (op, args) {
      if (op === "path.convertFileSrc") {
        const a = args || {};
        return Promise.resolve((a.protocol || "tarn-page") + "://localhost/" + encodeURIComponent(String(a.path || "")));
      }
      return post({ k: "shell", op: String(op), args: args || {} });
    },
    // The web message of the page: "tarn-drop:" and a nonce, from the
    // page's drop handler, asks for the paths of the files just dropped.
    postMessage: function (text) {
      return post({ k: "message", text: String(text) }).then(function () {});
    },
  };
  Object.defineProperty(api, "__deliver", {
    value: function (event, payload) {
      const m = listeners.get(event);
      if (!m) return;
      for (const fn of Array.from(m.values())) {
        try { fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
      }
    },
  });
  Object.freeze(api);
  Object.defineProperty(window, "__TARN_INTERNALS__", { value: api, writable: false, configurable: false });
})();
)js";
}

// One top-level window and its web view. Entries are shared pointers, so a caller's handle stays
// valid after forget takes the window out of the map. The widget pointers hold no reference of
// their own: GTK destroys the widgets, and they must not be used after that.
struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // null for pop-outs, which share their opener's
  // Stays empty for a pop-out, since build makes a secret just for views with a content manager of
  // their own.
  std::string secret;
  bool visible = false;  // mirrors the widget, readable off the GUI thread
  // GUI thread only: the paths of the drag over the view and its context,
  // and the context of the last drop (data may come before or after it).
  const void* drag = nullptr;
  std::vector<std::string> dragged;
  const void* dropped = nullptr;
};

// The state behind the shell. Signal handlers and queued jobs carry its plain address, so it must
// stay in one place for as long as they can run.
struct GtkShell::Impl {
  GtkShell* self = nullptr;
  Options opts;
  Hooks hooks;
  // Whichever thread constructs this counts as the GUI thread from then on, so open must be called
  // on the thread that will call run.
  std::thread::id gui = std::this_thread::get_id();
  WebKitWebContext* context = nullptr;
  GdkPixbuf* icon = nullptr;
  AppIndicator* tray = nullptr;
  GtkWidget* tray_menu = nullptr;
  // Atomic because exit may be called on any thread while run reads the code on the GUI thread.
  std::atomic<int> code{0};

  // GUI thread only: the page notifications on screen, by WebKit's id; the
  // notifier's thread talks to the server.
  std::map<uint64_t, WebKitNotification*> notes;
  std::unique_ptr<notify::Notifier> notifier;
  std::atomic<bool> closing{false};  // the shell is going: late notifier news is dropped
  // GUI thread only: the last drop, waiting for its page's message.
  drops::Pending drops;

  // Guards windows (entries are added and removed on the GUI thread; other
  // threads only read labels and visibility).
  mutable std::mutex windows_lock;
  // The transparent comparison lets find search by string_view without building a string.
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;

  // The lock covers the lookup alone. The returned pointer keeps the entry alive afterwards, even
  // when the window is removed in the meantime.
  std::shared_ptr<Window> find(std::string_view label) const {
    std::lock_guard g(windows_lock);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  std::shared_ptr<Window> find_view(WebKitWebView* view) const {
    std::lock_guard g(windows_lock);
    for (auto& [_, w] : windows)
      if (w->view == view) return w;
    return nullptr;
  }
  void set_visible(Window& w, bool on) {
    std::lock_guard g(windows_lock);
    w.visible = on;
  }

  // A view whose address is not the front end's is skipped, so events do not reach foreign pages.
  // Event name and payload go in as JSON, which reads as script literals: event "x" with {"n":1}
  // ends in `__deliver("x",{"n":1})`. The `&&` makes the call do nothing in a document without the
  // internals object.
  void deliver(Window& w, std::string_view event, const Json& payload) {
    if (!w.view || !is_app_uri(webkit_web_view_get_uri(w.view))) return;
    Json e = std::string(event);
    std::string js = "window.__TARN_INTERNALS__&&window.__TARN_INTERNALS__.__deliver(" + json::compact(e) + "," +
                     json::compact(payload) + ")";
    // No callback is given, so the outcome of the script is not reported back.
    webkit_web_view_evaluate_javascript(w.view, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  // An empty label means every window, and an unknown one reaches none. Targets are collected
  // under the lock and served after it is released, because the mutex is not recursive and
  // delivery should not run while it is held.
  void emit_gui(const std::string& label, const std::string& event, const Json& payload) {
    std::vector<std::shared_ptr<Window>> targets;
    {
      std::lock_guard g(windows_lock);
      for (auto& [l, w] : windows)
        if (label.empty() || l == label) targets.push_back(w);
    }
    for (auto& w : targets) deliver(*w, event, payload);
  }

  Result<std::shared_ptr<Window>> build(const shell::WindowSpec& spec, WebKitWebView* related);
  void on_message(const std::shared_ptr<Window>& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void shell_op(const std::shared_ptr<Window>& caller, const std::string& op, const Json& args, Reply reply);
  void forget(GtkWidget* widget);
  void hook_drops(Window& w);
  void drag_received(Window& w, const void* ctx, std::vector<std::string> paths);
  void drag_dropped(Window& w, const void* ctx);
  void show_note(WebKitNotification* n);
  void note_gone(uint64_t id, bool tell_page);
};

namespace {

// Answers one message through its reply, from any thread.
Reply reply_for(GtkShell* shell, WebKitScriptMessageReply* reply, JSCContext* ctx) {
  // The answer may come long after the signal handler has returned, so both objects are kept by
  // reference. Held gives them back when the last copy of the reply function and its queued job
  // are gone.
  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  struct Held {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
    Held(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), ctx(c) {}
    // A copy would release the same references twice; the shared pointer is what gets copied
    // instead.
    Held(const Held&) = delete;
    ~Held() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    }
  };
  auto held = std::make_shared<Held>(reply, ctx);
  return [shell, held](Result<Json> r) {
    // The shape must fit `post` in the page script, which returns `value` when `ok` is true and
    // otherwise throws `error` if that is a string.
    Json out = Json::object();
    if (r.ok()) {
      out["ok"] = true;
      out["value"] = std::move(r.value());
    } else {
      out["ok"] = false;
      out["error"] = r.error();
    }
    // The text is made on the calling thread, but the script value is made and returned on the GUI
    // thread, where WebKit may be used.
    auto text = std::make_shared<std::string>(json::compact(out));
    shell->post_gui([held, text] {
      JSCValue* v = jsc_value_new_from_json(held->ctx, text->c_str());
      webkit_script_message_reply_return_value(held->reply, v);
      g_object_unref(v);
    });
  };
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data);

// Keeps the label rather than the window, so each message looks the window up again and one for a
// closed window is turned down.
struct MessageTarget {
  GtkShell::Impl* impl;
  std::string label;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* t = static_cast<MessageTarget*>(data);
  auto w = t->impl->find(t->label);
  if (w) t->impl->on_message(w, value, reply);
  else webkit_script_message_reply_return_error_message(reply, "no such window");
  // TRUE tells WebKit that the message is taken care of, also when the reply is sent later.
  return TRUE;
}

// Serves both schemes registered in open. The front end's hook gets the path alone, while the page
// hook gets the whole address. Without a hook the answer is a 404.
void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  Served s;
  if (scheme == "tarn") {
    s = impl->hooks.serve_app ? impl->hooks.serve_app(webkit_uri_scheme_request_get_path(request))
                              : Served{404, "text/plain", "not found", ""};
  } else {
    s = impl->hooks.serve_page ? impl->hooks.serve_page(webkit_uri_scheme_request_get_uri(request))
                               : Served{404, "text/plain", "not found", ""};
  }
  // The body moves to a heap string that the GBytes wraps without copying. The string is deleted
  // with the last reference to the bytes, which the stream may still hold after this function has
  // dropped its own.
  auto* body = new std::string(std::move(s.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, guint(s.status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, s.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!s.csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", s.csp.c_str());
  // Nothing is kept in WebKit's cache, so a later load asks the hook again and sees changed
  // content.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// WebKit asks here when a page opens a new window. A null result opens none, and that is the
// answer unless the hook calls the address a pop-out. The view returned must be related to the
// asking one, hence the second argument to build.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string url = req ? webkit_uri_request_get_uri(req) : "";
  NewWindow nw = impl->hooks.new_window ? impl->hooks.new_window(url) : NewWindow{};
  if (nw.kind != NewWindow::popout) return nullptr;
  shell::WindowSpec spec;
  spec.label = nw.label;
  // This address is not loaded by build, which skips the load for related views; WebKit opens the
  // page in the returned view itself.
  spec.url = "about:blank";
  spec.title = "Tarn \u2014 chats";
  spec.width = 560;
  spec.height = 860;
  spec.min_width = 380;
  spec.min_height = 420;
  spec.decorations = false;
  spec.visible = false;
  spec.dark = true;
  auto built = impl->build(spec, view);
  if (!built.ok()) return nullptr;
  auto w = *built;
  impl->hook_drops(*w);
  // The page's window features arrive with ready-to-show: its position is
  // kept, its size is ours.
  g_signal_connect(w->view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer win) {
                     GdkRectangle r{};
                     webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(v), &r);
                     // A position of 0, 0 is taken as not given and leaves the placement to the
                     // window manager.
                     if (r.x != 0 || r.y != 0) gtk_window_move(GTK_WINDOW(win), r.x, r.y);
                   }),
                   w->window);
  // The pop-out starts hidden and is shown after 600 ms if nothing has shown it before. The wait
  // has a thread of its own so the GUI loop keeps running. The job looks the label up again, so a
  // pop-out closed by then is left alone.
  std::thread([impl, label = nw.label] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    impl->self->post_gui([impl, label] {
      if (auto w = impl->find(label); w && !w->visible) (void)impl->self->show_window(label);
    });
  }).detach();
  return GTK_WIDGET(w->view);
}

// Grants the microphone to the front end. FALSE means not handled here, which WebKit turns into a
// refusal when no other handler takes the request. Asking for sound and camera together fails the
// test below, so it is not granted in part.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  if (!webkit_user_media_permission_is_for_audio_device(media) ||
      webkit_user_media_permission_is_for_video_device(media))
    return FALSE;
  // WebKit names no requesting address; frames of other origins cannot ask
  // (the default permissions policy), so the view's own address decides.
  if (!is_app_uri(webkit_web_view_get_uri(view))) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

// Tells the hook why the page's process ended: 3 for a crash, 5 for the memory limit, 2 for other
// reasons. The hook decides by its result whether the view is loaded again; without a hook the
// view stays as it is.
void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto w = impl->find_view(view);
  if (!w || !impl->hooks.page_failed) return;
  int why = reason == WEBKIT_WEB_PROCESS_CRASHED ? 3 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? 5 : 2;
  if (impl->hooks.page_failed(w->label, 1, why)) webkit_web_view_reload(view);
}

// Notifications: the front end's origin is granted at start, so a request
// that still reaches us comes from another origin, and is refused.
gboolean on_notification_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* n, gpointer data) {
  // Only the front end's own documents show toasts; WebKit's own way is never taken.
  if (is_app_uri(webkit_web_view_get_uri(view))) static_cast<GtkShell::Impl*>(data)->show_note(n);
  return TRUE;
}

std::shared_ptr<Window> window_of(GtkShell::Impl* impl, GtkWidget* view) {
  return impl->find_view(WEBKIT_WEB_VIEW(view));
}

// Data of other kinds is passed over, so it does not clear paths already received as a uri-list.
void on_drag_data(GtkWidget* view, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint,
                  gpointer impl) {
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
  bool uris = target && std::string_view(target) == "text/uri-list";
  g_free(target);
  if (!uris) return;
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint len = gtk_selection_data_get_length(data);
  // The length is negative when the drag source gave no data. The text is then empty, and the drag
  // is recorded with no paths.
  std::string text = bytes && len > 0 ? std::string(reinterpret_cast<const char*>(bytes), size_t(len)) : "";
  auto* i = static_cast<GtkShell::Impl*>(impl);
  // WebKit's own handler runs after this one and gives the page its drop.
  if (auto w = window_of(i, view)) i->drag_received(*w, ctx, drops::uri_list_paths(text));
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* ctx, gint, gint, guint, gpointer impl) {
  auto* i = static_cast<GtkShell::Impl*>(impl);
  if (auto w = window_of(i, view)) i->drag_dropped(*w, ctx);
  // FALSE lets WebKit's own handler run and deliver the drop to the page. TRUE would end the
  // signal here.
  return FALSE;
}

// TRUE keeps the window open; FALSE lets GTK destroy it, which leads through on_destroy to forget.
// The label is copied out so that the hook runs without the lock and may ask the shell about its
// windows.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  std::string label;
  {
    std::lock_guard g(impl->windows_lock);
    for (auto& [l, w] : impl->windows)
      if (w->window == widget) label = l;
  }
  if (!label.empty() && impl->hooks.close_requested && !impl->hooks.close_requested(label)) return TRUE;
  return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) { static_cast<GtkShell::Impl*>(data)->forget(widget); }

// Fires for moves as well as for size changes, and the hook is told of both. Windows other than
// "main" are not reported. FALSE leaves the event to GTK's own handling.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  std::string label;
  {
    std::lock_guard g(impl->windows_lock);
    for (auto& [l, w] : impl->windows)
      if (w->window == widget) label = l;
  }
  if (label == "main" && impl->hooks.resized) impl->hooks.resized(label);
  return FALSE;
}

// GTK updates the widget's visible flag before handlers of "show" and "hide" run, so the value
// copied here is the new one.
void on_visibility(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  std::lock_guard g(impl->windows_lock);
  for (auto& [l, w] : impl->windows)
    if (w->window == widget) w->visible = gtk_widget_get_visible(widget);
}

}  // namespace

// Follows the destruction of a window. The entry is erased before the hook runs, so by then the
// label no longer exists and can be used again. The hook is called without the lock, and not at
// all once the shell is closing.
void GtkShell::Impl::forget(GtkWidget* widget) {
  std::string label;
  {
    std::lock_guard g(windows_lock);
    for (auto it = windows.begin(); it != windows.end(); ++it)
      if (it->second->window == widget) {
        label = it->first;
        windows.erase(it);
        break;
      }
  }
  if (!label.empty() && hooks.destroyed && !closing) hooks.destroyed(label);
}

// Pop-outs get these handlers in on_create, other windows through install_drop_hook.
void GtkShell::Impl::hook_drops(Window& w) {
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data), this);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), this);
}

// Data for a drag can arrive while it hovers or after the drop. While it hovers the paths are just
// kept, and drag_dropped puts them in the waiting slot. When the drop came first, drag_dropped has
// put an empty list, and this call replaces it with the real paths. The context is compared by
// address and not read.
void GtkShell::Impl::drag_received(Window& w, const void* ctx, std::vector<std::string> paths) {
  w.drag = ctx;
  w.dragged = std::move(paths);
  if (w.dropped == ctx) drops.put(w.label, w.dragged, steady_ms());
}

void GtkShell::Impl::drag_dropped(Window& w, const void* ctx) {
  w.dropped = ctx;
  // A drop without file data still replaces the one before, so a stale
  // drop never lends its files to this one.
  drops.put(w.label, w.drag == ctx ? w.dragged : std::vector<std::string>{}, steady_ms());
}

void GtkShell::Impl::show_note(WebKitNotification* n) {
  uint64_t id = webkit_notification_get_id(n);
  // An id already on screen is not shown twice, and without a notifier the request is dropped.
  if (notes.count(id) || !notifier) return;
  // This reference keeps the notification alive for later clicks; note_gone or the destructor
  // gives it back.
  notes[id] = WEBKIT_NOTIFICATION(g_object_ref(n));
  // The page closed it.
  g_signal_connect(n, "closed", G_CALLBACK(+[](WebKitNotification* n, gpointer data) {
                     static_cast<Impl*>(data)->note_gone(webkit_notification_get_id(n), false);
                   }),
                   this);
  const char* title = webkit_notification_get_title(n);
  const char* body = webkit_notification_get_body(n);
  notifier->show(id, notify::toast_for(title ? title : "", body ? body : ""));
}

// Ends a notification from either side. With tell_page the desktop's toast is gone and the page is
// told; otherwise the page closed it and the toast is taken down. A second call for the same id
// finds no entry and does nothing.
void GtkShell::Impl::note_gone(uint64_t id, bool tell_page) {
  auto it = notes.find(id);
  if (it == notes.end()) return;
  WebKitNotification* n = it->second;
  notes.erase(it);
  // Must come before the close below, which emits "closed" and would otherwise lead back into this
  // function.
  g_signal_handlers_disconnect_by_data(n, this);
  if (tell_page) webkit_notification_close(n);
  else if (notifier) notifier->close(id);
  g_object_unref(n);
}

// Makes a window with its view, for create_window or, with `related`, for a pop-out. Call it on
// the GUI thread. A label in use is refused before any widget exists, so that failure leaves
// nothing to undo.
Result<std::shared_ptr<Window>> GtkShell::Impl::build(const shell::WindowSpec& spec, WebKitWebView* related) {
  if (find(spec.label)) return fail("a window labelled " + spec.label + " already exists");
  auto w = std::make_shared<Window>();
  w->label = spec.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_default_size(win, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry g{};
    g.min_width = spec.min_width;
    g.min_height = spec.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(win, spec.decorations);
  gtk_window_set_resizable(win, spec.resizable);
  if (icon) gtk_window_set_icon(win, icon);
  // The visual has to be set before the window is realized, so it is done here, ahead of any show.
  // Painting is marked as the program's own so that the theme does not fill the background. On a
  // screen without an alpha visual the default one stays.
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);
  }

  if (related) {
    w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
  } else {
    // The content manager ties script, secret and message handler to one label. A pop-out has none
    // of its own, so it gets no script or handler from this function.
    w->content = webkit_user_content_manager_new();
    w->secret = random_hex(24);
    // The script, and the secret in it, goes to front end addresses and top frames alone. It runs
    // at document start, so the page's own scripts find the object ready.
    const char* allow[] = {"tarn://localhost/*", nullptr};
    std::string script = internals_script(spec.label, w->secret);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->content, us);
    webkit_user_script_unref(us);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kChannel, nullptr);
    // Connected with a destroy function, so the MessageTarget lives as long as the signal
    // connection and is freed with it.
    g_signal_connect_data(w->content, "script-message-with-reply-received::tarn", G_CALLBACK(on_script_message),
                          new MessageTarget{this, spec.label},
                          [](gpointer p, GClosure*) { delete static_cast<MessageTarget*>(p); }, GConnectFlags(0));
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, opts.automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // Just the main window can be driven by automation. This property and the web context can be
    // set only while the view is constructed, which is why g_object_new is used.
    bool automated = opts.automation && spec.label == "main";
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           w->content, "settings", settings, "is-controlled-by-automation",
                                           gboolean(automated), nullptr));
    g_object_unref(settings);
    g_object_unref(w->content);  // the view holds it
  }
  // The dark grey, 21 of 255 in each channel, shows until the page paints. Alpha is 0 for a
  // transparent window, so its shape is left to the page.
  GdkRGBA bg{0x15 / 255.0, 0x15 / 255.0, 0x15 / 255.0, spec.transparent ? 0.0 : 1.0};
  webkit_web_view_set_background_color(w->view, &bg);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(w->view, "show-notification", G_CALLBACK(on_show_notification), this);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_notification_permission), this);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(w->window, "show", G_CALLBACK(on_visibility), this);
  g_signal_connect(w->window, "hide", G_CALLBACK(on_visibility), this);
  // The view is shown at once but stays unseen until its window is; show_window then needs to show
  // the window alone.
  gtk_widget_show(GTK_WIDGET(w->view));
  {
    std::lock_guard g(windows_lock);
    // The entry must be in the map before the page loads or the window shows: on_visibility and
    // on_script_message look the window up there, and a missed "show" would leave `visible` false.
    windows[spec.label] = w;
  }
  if (!related) {
    std::string url = spec.url.rfind("about:", 0) == 0 ? spec.url : std::string(kAppOrigin) + "/" + spec.url;
    webkit_web_view_load_uri(w->view, url.c_str());
  }
  if (spec.visible) gtk_widget_show(w->window);
  return w;
}

// Takes every message posted to a window's channel. The answer is prepared before any check, so a
// refused page gets an error too. Commands and shell operations take the answer with them and may
// send it later; the other kinds are answered before this returns.
void GtkShell::Impl::on_message(const std::shared_ptr<Window>& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  Reply answer = reply_for(self, reply, jsc_value_get_context(value));
  char* text = jsc_value_to_json(value, 0);
  Json msg;
  bool parsed = text && json::parse(text, msg) && msg.is_object();
  g_free(text);
  // Only the top frame of the front end's own document holds the secret;
  // department pages and other frames see the handler but not the secret.
  if (!parsed || !msg.contains("s") || !msg["s"].is_string() || msg["s"].get<std::string>() != w->secret ||
      !is_app_uri(webkit_web_view_get_uri(w->view))) {
    answer(fail("the command channel is closed to this page"));
    return;
  }
  std::string kind = msg.value("k", "");
  if (kind == "invoke") {
    if (!hooks.command) return answer(fail("no command dispatcher"));
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    hooks.command(w->label, msg.value("command", ""), std::move(args), std::move(answer));
  } else if (kind == "emit" || kind == "emitTo") {
    // The two kinds have separate permissions, asked for the sending window. Without the hook,
    // events from pages are refused.
    std::string perm = kind == "emit" ? "event:emit" : "event:emit_to";
    if (!hooks.allows || !hooks.allows(w->label, perm))
      return answer(fail("event." + kind + " not allowed on window label " + w->label));
    std::string target = kind == "emit" ? "" : msg.value("target", "");
    emit_gui(target, msg.value("event", ""), msg.contains("payload") ? msg["payload"] : Json());
    answer(Json(nullptr));
  } else if (kind == "shell") {
    shell_op(w, msg.value("op", ""), msg.contains("args") ? msg["args"] : Json::object(), std::move(answer));
  } else if (kind == "message") {
    std::string text = msg.contains("text") && msg["text"].is_string() ? msg["text"].get<std::string>() : "";
    // The files of a drop message are those of the drop just made on any
    // of our views: a pop-out's page is run by its opener's scripts.
    std::string label = w->label;
    std::vector<std::string> paths;
    // The slot is emptied just for a valid drop message, so other text does not use up a waiting
    // drop. When nothing waits, or the drop is too old, the event still goes out with no paths and
    // the sender's label.
    if (drops::drop_nonce(text)) {
      if (auto d = drops.take(steady_ms())) {
        label = std::move(d->label);
        paths = std::move(d->paths);
      }
    }
    drops::on_drop_message(*self, label, text, paths);
    answer(Json(nullptr));
  } else {
    answer(fail("unknown message " + kind));
  }
}

namespace {
// Turns an operation into the permission that guards it: a dot becomes a colon and a capital
// becomes an underscore and its small letter, so "window.toggleMaximize" gives
// "window:toggle_maximize". The two names above the loop are exceptions, which the rule would turn
// into "window:focus" and "webview:set_zoom".
std::string permission_name(std::string_view op) {
  if (op == "window.focus") return "window:set_focus";
  if (op == "webview.setZoom") return "webview:set_webview_zoom";
  std::string out;
  for (char ch : op) {
    if (ch == '.') out += ':';
    else if (ch >= 'A' && ch <= 'Z') (out += '_') += char(ch - 'A' + 'a');
    else out += ch;
  }
  return out;
}

// What an open file dialog needs for its answer. Made in shell_op and deleted by on_dialog.
struct DialogReply {
  Reply reply;
  bool multiple;
};

// Answers null when the dialog was cancelled, a list when several files were allowed, and
// otherwise a single path. With `multiple`, one chosen file still comes as a list of one.
void on_dialog(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogReply> d(static_cast<DialogReply*>(data));
  Json out = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json list = Json::array();
    for (GSList* f = files; f; f = f->next) {
      list.push_back(static_cast<char*>(f->data));
      // GTK hands over both the names and the list, so each name is freed here and the list after
      // the loop.
      g_free(f->data);
    }
    g_slist_free(files);
    if (d->multiple) out = list;
    else if (!list.empty()) out = list[0];
  }
  d->reply(std::move(out));
  // A native dialog belongs to its creator, so this drops the reference made in shell_op.
  g_object_unref(dialog);
}
}  // namespace

// Runs one operation asked for by a page. Test operations are handled first, ahead of the
// permission check; then come the permission, the target window and the operation itself.
// Operations without a result fall through to the null answer at the end, and the others return
// after giving their own.
void GtkShell::Impl::shell_op(const std::shared_ptr<Window>& caller, const std::string& op, const Json& args,
                              Reply reply) {
  if (op == "test.drop" && opts.automation) {
    // Files dropped on a window's view, as the drag data would bring them.
    auto t = find(args.value("label", caller->label));
    if (!t) return reply(fail("window not found"));
    // The window's address takes the place of a drag context, which is fine because contexts are
    // only compared. The data comes first and the drop second, as in a drag that delivered its
    // data while hovering.
    drag_received(*t, t.get(), drops::uri_list_paths(args.value("uris", "")));
    drag_dropped(*t, t.get());
    return reply(Json(nullptr));
  }
  // Under automation "test.drop" was answered above; other test operations end here when the hook
  // is set.
  if (op.rfind("test.", 0) == 0 && hooks.test_op) {
    reply(hooks.test_op(op, args));
    return;
  }
  std::string perm = permission_name(op);
  if (!hooks.allows || !hooks.allows(caller->label, perm)) {
    reply(fail(op + " not allowed on window label " + caller->label));
    return;
  }
  // Permission was judged by the caller's label. The window acted on may be another one, named in
  // the arguments; without such a name it is the caller.
  std::string target_label = args.is_object() && args.contains("label") && args["label"].is_string()
                                 ? args["label"].get<std::string>()
                                 : caller->label;
  auto t = find(target_label);
  if (op.rfind("window.", 0) == 0 || op.rfind("webview.", 0) == 0) {
    if (!t) return reply(fail("window not found: " + target_label));
  }
  // May be null for operations that need no window, such as "app.version". The check above rules
  // that out for the window and webview ones.
  GtkWindow* win = t ? GTK_WINDOW(t->window) : nullptr;
  // Reads a number from the arguments and falls back to `d` when it is missing or of another type.
  // The uses for position and size cut fractions off: 10.7 becomes 10.
  auto num = [&](const char* k, double d) {
    return args.is_object() && args.contains(k) && args[k].is_number() ? args[k].get<double>() : d;
  };
  // "window.close" in this chain asks as the title bar button does, so on_delete and the close
  // hook can keep the window open. close_window destroys without asking.
  if (op == "window.minimize") gtk_window_iconify(win);
  else if (op == "window.maximize") gtk_window_maximize(win);
  else if (op == "window.toggleMaximize") gtk_window_is_maximized(win) ? gtk_window_unmaximize(win) : gtk_window_maximize(win);
  else if (op == "window.close") gtk_window_close(win);
  else if (op == "window.isMaximized") return reply(Json(bool(gtk_window_is_maximized(win))));
  else if (op == "window.setPosition") gtk_window_move(win, int(num("x", 0)), int(num("y", 0)));
  else if (op == "window.setSize") gtk_window_resize(win, int(num("width", 800)), int(num("height", 600)));
  else if (op == "window.show") gtk_widget_show(t->window);
  else if (op == "window.focus") gtk_window_present(win);
  else if (op == "window.startDragging") {
    // The message carries no pointer position, so the current one is read from the default seat.
    // The move then follows button 1, which the user is holding down.
    GdkDisplay* display = gtk_widget_get_display(t->window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
  } else if (op == "webview.setZoom") webkit_web_view_set_zoom_level(t->view, num("factor", 1.0));
  else if (op == "app.version") return reply(Json(opts.version));
  else if (op == "process.restart") {
    // The answer is queued before the hook is called, as the hook may begin to end the program.
    reply(Json(nullptr));
    if (hooks.restart) hooks.restart();
    return;
  } else if (op == "dialog.open") {
    bool directory = args.is_object() && args.value("directory", false);
    bool multiple = args.is_object() && args.value("multiple", false);
    std::string title = args.is_object() && args.contains("title") && args["title"].is_string()
                            ? args["title"].get<std::string>()
                            : (directory ? "Choose a folder" : "Choose files");
    // The dialog belongs to the calling window, even when the arguments name another label.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(caller->window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    // The reply moves into the dialog's data and is sent by on_dialog, so this branch must return
    // before the common answer below.
    auto* held = new DialogReply{std::move(reply), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog), held);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return;
  } else return reply(fail(op + " is not an operation of this shell"));
  reply(Json(nullptr));
}

// ---- GtkShell -----------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

// `closing` is set first, so that forget and late notifier news call no hooks from here on. The
// notifier goes next, before the notifications it reports on. The "closed" handlers carry the
// address of Impl and are disconnected before the references are released.
GtkShell::~GtkShell() {
  impl_->closing = true;
  impl_->notifier.reset();
  for (auto& [_, n] : impl_->notes) {
    g_signal_handlers_disconnect_by_data(n, impl_.get());
    g_object_unref(n);
  }
  if (impl_->icon) g_object_unref(impl_->icon);
}

// Sets up what all windows share: the web context with its storage under data_dir/webview, the two
// schemes, the notifier and, if asked for, automation. It makes no window. Without a display it
// fails before anything is built.
Result<std::unique_ptr<GtkShell>> GtkShell::open(Options opts) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("no display to show Tarn on");
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  auto base = impl->opts.data_dir / "webview";
  std::string data = (base / "data").string(), cache = (base / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The callbacks keep this plain address. It stays right when the unique pointer moves into the
  // shell at the end, because the object itself does not move.
  Impl* raw = impl.get();
  webkit_web_context_register_uri_scheme(impl->context, "tarn", on_scheme, raw, nullptr);
  webkit_web_context_register_uri_scheme(impl->context, "tarn-page", on_scheme, raw, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(impl->context);
  // Both schemes count as secure, which web features such as the microphone require of a page.
  // Cross-origin requests are enabled for the front end's scheme alone.
  webkit_security_manager_register_uri_scheme_as_secure(sec, "tarn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "tarn");
  webkit_security_manager_register_uri_scheme_as_secure(sec, "tarn-page");

  // The front end's origin may show notifications without asking; no other may.
  g_signal_connect(impl->context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* ctx, gpointer) {
                     WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri(kAppOrigin);
                     GList* allowed = g_list_append(nullptr, own);
                     webkit_web_context_initialize_notification_permissions(ctx, allowed, nullptr);
                     // Frees the list cells and not the origin, which is released on the next
                     // line.
                     g_list_free(allowed);
                     webkit_security_origin_unref(own);
                   }),
                   nullptr);
  // The first callback is a click on a toast, the second its end. Both come on the notifier's
  // thread, so they pass the id to the GUI thread and look it up there, as the notification may be
  // gone by then. A click leaves the entry in place.
  impl->notifier = std::make_unique<notify::Notifier>(
      "Tarn", notify::Notifier::Events{
                  [raw](uint64_t id) {
                    queue_gui([raw, id] {
                      if (raw->closing) return;
                      if (auto it = raw->notes.find(id); it != raw->notes.end()) webkit_notification_clicked(it->second);
                    });
                  },
                  [raw](uint64_t id) {
                    queue_gui([raw, id] {
                      if (!raw->closing) raw->note_gone(id, true);
                    });
                  }});

  if (raw->opts.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* impl = static_cast<Impl*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "Tarn");
                       webkit_application_info_set_version(info, 0, 1, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          // Automation gets the existing main view instead of a
                                          // new one, so the main window must be created before a
                                          // session asks for it.
                                          auto w = static_cast<Impl*>(d)->find("main");
                                          return w ? w->view : nullptr;
                                        }),
                                        impl);
                     }),
                     raw);
  }
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

// Handlers read the hooks on the GUI thread without a lock, so set them there, before the windows
// that need them are made.
void GtkShell::set_hooks(Hooks hooks) { impl_->hooks = std::move(hooks); }

void GtkShell::emit(std::string_view event, const Json& payload) { emit_to("", event, payload); }

void GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  // Everything is copied into the job, since the caller's views may be gone when it runs. An empty
  // label reaches all windows.
  post_gui([impl = impl_.get(), l = std::string(label), e = std::string(event), p = payload] {
    impl->emit_gui(l, e, p);
  });
}

// Always queued: invoking at once would run GTK work on the calling thread
// whenever no loop owns the main context (before the loop starts, after it ends).
void GtkShell::post_gui(std::function<void()> fn) { queue_gui(std::move(fn)); }

bool GtkShell::on_gui_thread() const { return std::this_thread::get_id() == impl_->gui; }

// Refuses other threads where show_window and its like would queue. Success therefore means that
// the window already exists and can be found by its label.
Status GtkShell::create_window(const shell::WindowSpec& spec) {
  if (!on_gui_thread()) return fail("windows are made on the GUI thread");
  auto w = impl_->build(spec, nullptr);
  if (!w.ok()) return std::move(w).take_error();
  return {};
}

bool GtkShell::window_exists(std::string_view label) const { return impl_->find(label) != nullptr; }

// Reads the copy kept by on_visibility rather than the widget, so other threads may ask without
// touching GTK.
bool GtkShell::window_visible(std::string_view label) const {
  std::lock_guard g(impl_->windows_lock);
  auto it = impl_->windows.find(label);
  return it != impl_->windows.end() && it->second->visible;
}

std::vector<std::string> GtkShell::window_labels() const {
  std::lock_guard g(impl_->windows_lock);
  std::vector<std::string> out;
  // Labels come out in the map's order, which is sorted and not the order of creation.
  for (const auto& [l, _] : impl_->windows) out.push_back(l);
  return out;
}

namespace {
// Runs fn with the window on the GUI thread: now when already there, else later.
Status with_window(GtkShell& s, GtkShell::Impl& impl, std::string_view label,
                   std::function<void(Window&)> fn) {
  // The check runs on the calling thread. Off the GUI thread success means just that the window
  // existed at that moment; if it has gone when the job runs, the job does nothing and no one is
  // told.
  if (!impl.find(label)) return fail("no window labelled " + std::string(label));
  if (s.on_gui_thread()) {
    // The shared pointer lives until the call is over. close_window needs this, since destroying
    // the widget makes forget erase the map's own entry while `fn` still runs.
    fn(*impl.find(label));
    return {};
  }
  s.post_gui([&impl, l = std::string(label), fn = std::move(fn)] {
    if (auto w = impl.find(l)) fn(*w);
  });
  return {};
}
}  // namespace

Status GtkShell::show_window(std::string_view label) {
  return with_window(*this, *impl_, label, [](Window& w) { gtk_widget_show(w.window); });
}
Status GtkShell::hide_window(std::string_view label) {
  return with_window(*this, *impl_, label, [](Window& w) { gtk_widget_hide(w.window); });
}
// Destroys the window without a "delete-event", so the close_requested hook is not asked. The
// destroyed hook still runs, by way of forget.
Status GtkShell::close_window(std::string_view label) {
  return with_window(*this, *impl_, label, [](Window& w) { gtk_widget_destroy(w.window); });
}
Status GtkShell::present_window(std::string_view label) {
  return with_window(*this, *impl_, label, [](Window& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}
Status GtkShell::unminimize_window(std::string_view label) {
  return with_window(*this, *impl_, label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}
Status GtkShell::maximize_window(std::string_view label) {
  return with_window(*this, *impl_, label, [](Window& w) { gtk_window_maximize(GTK_WINDOW(w.window)); });
}

// Reads the widget directly and so answers just on the GUI thread. An empty result means either
// another thread or an unknown label.
std::optional<shell::WindowState> GtkShell::window_state(std::string_view label) const {
  if (!on_gui_thread()) return std::nullopt;
  auto w = impl_->find(label);
  if (!w) return std::nullopt;
  shell::WindowState st;
  GtkWindow* win = GTK_WINDOW(w->window);
  st.visible = gtk_widget_get_visible(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // A window that was never realized has no GdkWindow yet and counts as not minimized.
  st.minimized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  st.maximized = gtk_window_is_maximized(win);
  st.focused = gtk_window_is_active(win);
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  st.scale = gtk_widget_get_scale_factor(w->window);
  // GTK counts in logical pixels and the result is in device pixels: at scale 2, a window of 560
  // by 860 is reported as 1120 by 1720.
  st.width = int(width * st.scale);
  st.height = int(height * st.scale);
  return st;
}

Status GtkShell::set_webview_bounds(std::string_view label, int, int, int, int) {
  // The web view is the window's only child and GTK keeps it filling the window.
  if (!window_exists(label)) return fail("no window labelled " + std::string(label));
  return {};
}

// May be called on any thread. The code is stored before the quit is queued, so run finds it when
// the loop ends.
void GtkShell::exit(int code) {
  impl_->code = code;
  post_gui([] { gtk_main_quit(); });
}

int GtkShell::run() {
  gtk_main();
  return impl_->code;
}

// Decodes a PNG and keeps it at 32 by 32 for windows and the tray. Call it before build_tray,
// which fails without an icon.
Status GtkShell::set_icon(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* err = nullptr;
  // Closing the loader is part of decoding: a cut-off image may show its error there, so the icon
  // counts as read after the close alone.
  bool ok = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &err) &&
            gdk_pixbuf_loader_close(loader, &err);
  if (!ok) {
    std::string why = err ? err->message : "unreadable";
    g_clear_error(&err);
    if (loader) g_object_unref(loader);
    return fail("the window icon: " + why);
  }
  // The loader owns this picture, so the scaled copy is made before the loader is released.
  GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader);
  if (impl_->icon) g_object_unref(impl_->icon);
  impl_->icon = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_BILINEAR);
  g_object_unref(loader);
  gtk_window_set_default_icon(impl_->icon);
  return {};
}

// Makes the tray icon and its menu from pairs of id and text. A choice is reported to the
// tray_menu hook by id.
Status GtkShell::build_tray(const std::string& tooltip, const std::vector<std::pair<std::string, std::string>>& items) {
  if (!impl_->icon) return fail("the window icon");
  // The indicator wants an icon by name in a folder of its own.
  const char* run = g_get_user_runtime_dir();
  auto dir = std::filesystem::path(run && *run ? run : g_get_tmp_dir()) / "tarn-icons";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  gchar* buf = nullptr;
  gsize len = 0;
  // The result of the write is not checked, so a failure here does not keep the tray from being
  // made.
  if (gdk_pixbuf_save_to_buffer(impl_->icon, &buf, &len, "png", nullptr, nullptr)) {
    (void)disk::write_atomic(dir / "tarn.png", std::string_view(buf, len));
    g_free(buf);
  }
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* first = nullptr;
  for (const auto& [id, text] : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    // The item keeps its own copy of the id and frees it when it is destroyed, so `items` need not
    // outlive this call.
    g_object_set_data_full(G_OBJECT(item), "tarn-id", g_strdup(id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                       auto* impl = static_cast<Impl*>(data);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tarn-id"));
                       if (impl->hooks.tray_menu && id) impl->hooks.tray_menu(id);
                     }),
                     impl_.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    // The first item also serves the middle click, so the order of `items` matters: the entry that
    // opens the window has to lead.
    if (!first) first = item;
  }
  gtk_widget_show_all(menu);
  std::string path = dir.string();
  // The indicator looks for the name "tarn" in this folder, which is why the file above is called
  // tarn.png.
  impl_->tray = app_indicator_new_with_path("tarn", "tarn", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, path.c_str());
  app_indicator_set_title(impl_->tray, tooltip.c_str());
  app_indicator_set_menu(impl_->tray, GTK_MENU(menu));
  // Indicators open the menu on any click; the middle click opens the window.
  if (first) app_indicator_set_secondary_activate_target(impl_->tray, first);
  app_indicator_set_status(impl_->tray, APP_INDICATOR_STATUS_ACTIVE);
  impl_->tray_menu = menu;
  return {};
}

// Until this is called the view has just the notification handler from build, which passes other
// requests on, so the microphone stays refused. Call it once for a window, as each call connects
// another handler.
Status GtkShell::install_mic_hook(std::string_view label) {
  auto w = impl_->find(label);
  if (!w) return fail("no window labelled " + std::string(label));
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission), impl_.get());
  return {};
}

// For windows made by create_window. Pop-outs already have the handlers from on_create.
Status GtkShell::install_drop_hook(std::string_view label) {
  auto w = impl_->find(label);
  if (!w) return fail("no window labelled " + std::string(label));
  impl_->hook_drops(*w);
  return {};
}

// Call it once for a window: a second connection would report the same failure to the hook twice.
Status GtkShell::install_failure_watch(std::string_view label) {
  auto w = impl_->find(label);
  if (!w) return fail("no window labelled " + std::string(label));
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_terminated), impl_.get());
  return {};
}

}  // namespace tarn::gtk
