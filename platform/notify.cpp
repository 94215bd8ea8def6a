/*
 * Shows and closes desktop toasts from one thread that runs its own GLib loop. Notifier's methods
 * only wrap the work in a function and post() it; Thread::show() and Thread::close() then run
 * inside the loop, as do the clicked and closed callbacks, so live needs no lock. Each entry in
 * live owns one reference to its notification, given up when the toast closes, fails to close or
 * the loop ends.
 */
#include "platform/notify.h"

#include <libnotify/notify.h>

#include <cstdio>

namespace tarn::notify {

Toast toast_for(std::string_view title, std::string_view body) {
  Toast t;
  bool blank = true;
  for (char c : title)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') blank = false;
  t.summary = blank ? "Tarn" : std::string(title);
  // One pass over the input, so an ampersand added by an escape is not escaped again.
  for (char c : body) {
    if (c == '&') t.body += "&amp;";
    else if (c == '<') t.body += "&lt;";
    else if (c == '>') t.body += "&gt;";
    else t.body += c;
  }
  return t;
}

struct Notifier::Thread {
  std::string app;
  Events events;
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  // Touched on the notifier's thread only: the toasts on screen, by id.
  std::map<uint64_t, NotifyNotification*> live;

  // Queues fn to the notifier's thread; never runs it on the caller's.
  void post(std::function<void()> fn) {
    GSource* s = g_idle_source_new();
    // GLib calls the deleter when the source is destroyed, so fn is freed whether it ran or was
    // still queued when the context went away.
    g_source_set_callback(
        s,
        [](gpointer d) {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    g_source_attach(s, ctx);
    g_source_unref(s);
  }

  // Each callback gets a Tag of its own, which GLib frees together with that callback.
  struct Tag {
    Thread* t;
    uint64_t id;
  };

  void show(uint64_t id, const Toast& toast) {
    if (auto it = live.find(id); it != live.end()) return;
    NotifyNotification* n = notify_notification_new(toast.summary.c_str(), toast.body.c_str(), nullptr);
    notify_notification_add_action(
        n, "default", "Open",
        [](NotifyNotification*, char*, gpointer d) {
          auto* tag = static_cast<Tag*>(d);
          if (tag->t->events.clicked) tag->t->events.clicked(tag->id);
        },
        new Tag{this, id}, [](gpointer d) { delete static_cast<Tag*>(d); });
    g_signal_connect_data(n, "closed", G_CALLBACK(+[](NotifyNotification* n, gpointer d) {
                            auto* tag = static_cast<Tag*>(d);
                            Thread* t = tag->t;
                            uint64_t id = tag->id;
                            // After a failed close the id may be shown again, so the entry is
                            // dropped only if it still holds this very notification; otherwise the
                            // newer toast would lose its entry.
                            if (auto it = t->live.find(id); it != t->live.end() && it->second == n) {
                              t->live.erase(it);
                              // The emission holds its own reference until it ends.
                              g_object_unref(n);
                            }
                            if (t->events.closed) t->events.closed(id);
                          }),
                          new Tag{this, id}, [](gpointer d, GClosure*) { delete static_cast<Tag*>(d); },
                          GConnectFlags(0));
    GError* err = nullptr;
    if (!notify_notification_show(n, &err)) {
      std::fprintf(stderr, "tarn: notification not shown: %s\n", err ? err->message : "no notification server");
      g_clear_error(&err);
      g_object_unref(n);
      // The toast never reached live, so its end is reported from here.
      if (events.closed) events.closed(id);
      return;
    }
    live[id] = n;
  }

  void close(uint64_t id) {
    auto it = live.find(id);
    if (it == live.end()) return;
    GError* err = nullptr;
    // The server answers with its closed signal, which forgets the toast.
    if (!notify_notification_close(it->second, &err)) {
      g_clear_error(&err);
      g_object_unref(it->second);
      live.erase(it);
    }
  }

  void run() {
    // D-Bus signals go to the context that is the thread's default when libnotify makes its proxy,
    // so this must come before the libnotify calls. Otherwise the toast callbacks would wait on a
    // loop this thread does not run.
    g_main_context_push_thread_default(ctx);
    notify_init(app.c_str());
    g_main_loop_run(loop);
    for (auto& [_, n] : live) g_object_unref(n);
    live.clear();
    notify_uninit();
    g_main_context_pop_thread_default(ctx);
  }
};

Notifier::Notifier(std::string app_name, Events events) : t_(new Thread) {
  t_->app = std::move(app_name);
  t_->events = std::move(events);
  thread_ = std::thread([t = t_] {
    try {
      t->run();
    } catch (...) {
      std::fprintf(stderr, "tarn: the notifier thread failed\n");
    }
  });
}

Notifier::~Notifier() {
  // Posted, not called: a quit that came before g_main_loop_run() would be lost and the join below
  // would hang.
  t_->post([t = t_] { g_main_loop_quit(t->loop); });
  thread_.join();
  g_main_loop_unref(t_->loop);
  g_main_context_unref(t_->ctx);
  delete t_;
}

void Notifier::show(uint64_t id, Toast toast) {
  t_->post([t = t_, id, toast = std::move(toast)] { t->show(id, toast); });
}

void Notifier::close(uint64_t id) {
  t_->post([t = t_, id] { t->close(id); });
}

}  // namespace tarn::notify
