// tw-confirm-page-probe: the real confirm page in a WebKit web view. The main program starts as
// a full instance over the compiled-in front end (with private data and runtime folders); a
// worker thread asks confirm questions owned by the main window, and the probe answers them with
// the keyboard as a person would. Checks that the hidden window loads its page, takes the
// page's height, shows over its owner, keeps the owner disabled while it waits, and that the
// key presses reach the waiting caller as the answer. Exit 0 when all holds, 1 with the reason
// otherwise, 77 without a display.
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/bin/program.h"
#include "app/confirm/confirm.h"
#include "app/entry/gated_entry.h"
#include "base/threads.h"
#include "shell/core/embedded_assets.h"
#include "shell/gtk/testing/toplevels.h"

namespace {

using namespace tw;

std::atomic<int> failures{0};

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

void press(GtkWidget* view, guint key) {
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    e->key.keyval = key;
    GdkKeymapKey* keys;
    gint n;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(view)),
                                          key, &keys, &n)) {
      e->key.hardware_keycode = guint16(keys[0].keycode);
      g_free(keys);
    }
    gdk_event_set_device(
        e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(view))));
    gtk_widget_event(view, e);
    gdk_event_free(e);
  }
}

// Answers the question titled `title` once its window shows: checks where and how large it is,
// then presses `keys` in its web view.
void answer_when_shown(std::string title, std::vector<guint> keys) {
  struct Job {
    std::string title;
    std::vector<guint> keys;
    int seen = 0;
  };
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        GtkWindow* question = tw::testing::window_titled(job->title.c_str(), true);
        if (!question) return G_SOURCE_CONTINUE;
        // The page puts the focus on its button as the window shows; under load the web view
        // takes a moment to pass it on, so keys wait until the window has shown for a while.
        if (++job->seen < 5) return G_SOURCE_CONTINUE;
        GtkWindow* main = tw::testing::window_titled("Tarnwright Desk", true);
        int w, h, x, y, mw = 0, mh = 0, mx = 0, my = 0;
        gtk_window_get_size(question, &w, &h);
        gtk_window_get_position(question, &x, &y);
        if (main) {
          gtk_window_get_size(main, &mw, &mh);
          gtk_window_get_position(main, &mx, &my);
        }
        check(w == 500 && h >= 120 && h < 240, job->title +
                                                   " is 500 wide and as high as its "
                                                   "question (" +
                                                   std::to_string(w) + "x" + std::to_string(h) +
                                                   ")");
        check(std::abs(x - (mx + (mw - 500) / 2)) <= 1 && std::abs(y - (my + (mh - h) / 3)) <= 1,
              job->title + " stands over its owner, one third down");
        check(main && !gtk_widget_get_sensitive(gtk_bin_get_child(GTK_BIN(main))),
              job->title + " keeps its owner disabled");
        GtkWidget* view = gtk_bin_get_child(GTK_BIN(question));
        for (guint key : job->keys) press(view, key);
        delete job;
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(title), std::move(keys), 0});
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::puts("skipped: no DISPLAY");
    return 77;
  }
  char base[] = "/tmp/tw-confirm-page-XXXXXX";
  if (!mkdtemp(base)) return 1;
  const std::string root = base;
  std::filesystem::create_directories(root + "/run");
  std::filesystem::create_directories(root + "/cache");
  std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);

  std::vector<std::string> args{argv[0]};
  auto program_spec = bin::tarnwright_spec(args);
  // The composed program's states, for its confirm windows.
  auto states = std::make_shared<app::ManagedStates*>(nullptr);
  program_spec.make_entry = [make = program_spec.make_entry, states](
                                shell::Host& host, std::function<void(int)> request_exit) {
    auto entry = make(host, std::move(request_exit));
    *states = &dynamic_cast<app::GatedEntry&>(*entry).states();
    return entry;
  };
  program_spec.setup = [setup = program_spec.setup, root,
                        states](shell::Host& host) -> Result<void> {
    TW_TRY(setup(host));
    std::thread([root, confirm_held = app::confirm_service(**states, host)] {
      auto& confirm = *confirm_held;
      // The refusing button has the focus: Tab reaches the accepting one.
      answer_when_shown("Question one", {GDK_KEY_Tab, GDK_KEY_Return});
      check(confirm.yes_no("main", "Question one", "line one\n        https://x.example/\nthree"),
            "Tab and Enter answer yes");
      answer_when_shown("Question two", {GDK_KEY_Escape});
      check(!confirm.ok_cancel("main", "Question two", "Escape answers no."), "Escape answers no");
      post_main([root] {
        check(!tw::testing::window_titled("Question two", true), "the question's window is gone");
        GtkWindow* main = tw::testing::window_titled("Tarnwright Desk", true);
        check(main && gtk_widget_get_sensitive(gtk_bin_get_child(GTK_BIN(main))),
              "the owner takes input again");
        // The web view's own processes may still be writing their caches there: a failed
        // removal is tried again, and never turns a finished check into a failure.
        for (int attempt = 0; attempt < 10; ++attempt) {
          std::error_code ec;
          std::filesystem::remove_all(root, ec);
          if (!ec) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::fflush(stdout);
        std::_Exit(failures == 0 ? 0 : 1);
      });
    }).detach();
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
          check(false, "the questions were answered within 60 s");
          std::_Exit(1);
        },
        nullptr);
    return {};
  };
  return bin::run_program(argc, argv, app::Program::tarnwright, std::move(program_spec),
                          shell::embedded_assets());
}
