// The back end's own window operations of the GTK shell, under a display: windows opened from a
// worker thread, laid out, shown and destroyed; message boxes answered; the close guard; the
// Escape watcher.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/threads.h"
#include "platform/process.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/testing/display.h"
#include "shell/gtk/testing/main_loop.h"
#include "shell/gtk/testing/toplevels.h"

namespace tw::shell::gtk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatchPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/watch.js"></script></head><body>page</body></html>)";
// Reports every event batch the shell delivers.
constexpr const char* kWatch = R"js(
window.__tw_dispatch = (batch) => fetch('ipc://localhost/seen', {method: 'POST',
    body: JSON.stringify(batch)});
fetch('ipc://localhost/loaded', {method: 'POST', body: '{}'});
)js";

struct Recorder : CommandEntry {
  void invoke(Invocation call, Responder respond) override {
    {
      std::lock_guard lock(mu);
      calls.push_back(call.window + " " + call.command + " " + call.body);
    }
    respond(Reply{json(nullptr)});
  }
  bool has(const std::string& entry) {
    std::lock_guard lock(mu);
    return std::ranges::find(calls, entry) != calls.end();
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

class ShellWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = tw::testing::why_no_display()) GTEST_SKIP() << *why;
    ShellOptions options;
    options.serve_page = [](std::string_view url) -> SchemeResponse {
      if (url.starts_with("tw://localhost/watch.js")) return {200, "text/javascript", {}, kWatch};
      return {200, "text/html", {}, kWatchPage};
    };
    shell_ = std::make_unique<Shell>(std::move(options));
    auto entry = std::make_unique<Recorder>();
    recorder_ = entry.get();
    shell_->set_command_entry(std::move(entry));
  }
  void TearDown() override { shell_.reset(); }

  template <class Pred>
  bool spin_until(Pred done, std::chrono::milliseconds limit = 10s) {
    return tw::testing::spin_until(std::move(done), limit);
  }

  std::unique_ptr<Shell> shell_;
  Recorder* recorder_ = nullptr;
};

TEST_F(ShellWindowsTest, AWorkerOpensLaysOutShowsAndDestroysAWindow) {
  WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  ASSERT_TRUE(shell_->create_window(main));

  WindowRequest request;
  request.label = "confirm-1";
  request.page = "confirm.html";
  request.title = "問題";
  request.width = 500;
  request.height = 240;
  request.resizable = false;
  request.visible = false;
  request.owner = "main";
  request.skip_taskbar = true;
  auto opened = std::async(std::launch::async, [&] { return shell_->open_window(request); });
  ASSERT_TRUE(spin_until([&] { return opened.wait_for(0s) == std::future_status::ready; }));
  ASSERT_TRUE(opened.get());
  EXPECT_TRUE(shell_->has_window("confirm-1"));
  EXPECT_EQ(shell_->window_title("confirm-1"), "問題");
  // Hidden, yet its page loads.
  EXPECT_TRUE(spin_until([&] { return recorder_->has("confirm-1 loaded {}"); }));

  // The same label twice is refused.
  auto again = std::async(std::launch::async, [&] { return shell_->open_window(request); });
  ASSERT_TRUE(spin_until([&] { return again.wait_for(0s) == std::future_status::ready; }));
  EXPECT_FALSE(again.get());

  std::thread worker([&] {
    shell_->set_window_enabled("main", false);
    shell_->layout_window("confirm-1", {std::pair{500.0, 300.0}, std::pair{40.0, 30.0}, false});
    shell_->present_window("confirm-1");
  });
  worker.join();
  auto geometry =
      std::async(std::launch::async, [&] { return shell_->window_geometry("confirm-1"); });
  ASSERT_TRUE(spin_until([&] { return geometry.wait_for(0s) == std::future_status::ready; }));
  auto g = geometry.get();
  ASSERT_TRUE(g);
  EXPECT_TRUE(spin_until([&] {
    auto p = shell_->placement("confirm-1");
    return p && p->width == 500 && p->height == 300;
  }));

  std::thread([&] { shell_->destroy_window("confirm-1"); }).join();
  EXPECT_TRUE(spin_until([&] { return !shell_->has_window("confirm-1"); }));
  auto labels = shell_->window_labels();
  EXPECT_EQ(labels, std::vector<std::string>{"main"});
  // Operations on a window that is gone do nothing.
  shell_->present_window("confirm-1");
  EXPECT_EQ(shell_->window_geometry("confirm-1"), std::nullopt);
}

// Presses `response` in the next message box that shows, from inside the box's own loop.
struct Presser {
  int response;
  std::string title;
  bool owned = false;

  void arm() {
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Presser*>(data);
          GtkWindow* dialog = tw::testing::visible_message_dialog();
          if (!dialog) return G_SOURCE_CONTINUE;
          self->title = gtk_window_get_title(dialog);
          self->owned = gtk_window_get_transient_for(dialog) != nullptr;
          gtk_dialog_response(GTK_DIALOG(dialog), self->response);
          return G_SOURCE_REMOVE;
        },
        this);
  }
};

TEST_F(ShellWindowsTest, MessageBoxesAskAndWaitForTheAnswer) {
  using Buttons = MessageBoxRequest::Buttons;
  struct Case {
    Buttons buttons;
    int press;
    bool want;
  };
  const Case cases[] = {
      {Buttons::YesNo, GTK_RESPONSE_YES, true},
      {Buttons::YesNo, GTK_RESPONSE_NO, false},
      {Buttons::OkCancel, GTK_RESPONSE_OK, true},
      {Buttons::OkCancel, GTK_RESPONSE_DELETE_EVENT, false},  // closed
  };
  for (const auto& c : cases) {
    // The last case's box must be gone first, or this case's presser could answer it again.
    ASSERT_TRUE(spin_until([] { return tw::testing::visible_message_dialog() == nullptr; }));
    // From a worker, as a confirm question's fallback.
    Presser presser{c.press};
    presser.arm();
    auto answer = std::async(std::launch::async, [&] {
      return shell_->message_box({"標題", "要繼續嗎?", c.buttons, std::nullopt});
    });
    ASSERT_TRUE(spin_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), c.want);
    EXPECT_EQ(presser.title, "標題");
    EXPECT_FALSE(presser.owned);
  }
  // On the main thread itself the box runs its own loop until answered; with an owner it
  // belongs to it.
  WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  ASSERT_TRUE(shell_->create_window(main));
  Presser presser{GTK_RESPONSE_YES};
  presser.arm();
  EXPECT_TRUE(shell_->message_box({"標題", "問題", Buttons::YesNo, "main"}));
  EXPECT_TRUE(presser.owned);
}

TEST_F(ShellWindowsTest, TheWindowEventHandlerGuardsClosing) {
  WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  main.title = "guarded";
  ASSERT_TRUE(shell_->create_window(main));
  ASSERT_TRUE(spin_until([&] { return recorder_->has("main loaded {}"); }));
  std::vector<std::string> seen;
  bool allow = false;
  shell_->set_window_event_handler([&](const WindowEvent& e) {
    seen.push_back(std::string(e.kind == WindowEvent::Kind::Destroyed ? "destroyed " : "close ") +
                   e.label + (e.page_gone ? " gone" : ""));
    return allow;
  });
  EXPECT_TRUE(shell_->close_window("main"));
  spin_until([] { return false; }, 200ms);
  EXPECT_TRUE(shell_->has_window("main"));

  // The page's web process ends: the handler learns that the page can answer nothing.
  if (GtkWindow* guarded = tw::testing::window_titled("guarded"))
    webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(guarded))));
  shell_->close_window("main");
  spin_until([] { return false; }, 200ms);

  allow = true;
  shell_->close_window("main");
  EXPECT_TRUE(spin_until([&] { return !shell_->has_window("main"); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"close main", "close main gone", "close main gone",
                                            "destroyed main gone"}));
}

TEST_F(ShellWindowsTest, EscapeSendsOneEventPerPress) {
  WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  main.title = "the main window";
  main.escape_watcher = true;
  ASSERT_TRUE(shell_->create_window(main));
  WindowOptions other;
  other.label = "viewer-1";
  other.page = "viewer.html";
  ASSERT_TRUE(shell_->create_window(other));
  ASSERT_TRUE(spin_until(
      [&] { return recorder_->has("main loaded {}") && recorder_->has("viewer-1 loaded {}"); }));

  auto* widget = GTK_WIDGET(tw::testing::window_titled("the main window"));
  ASSERT_TRUE(widget);

  guint32 time = 1000;
  auto key = [&](GdkEventType type) {
    GdkEvent* event = gdk_event_new(type);
    event->key.time = ++time;
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.keyval = GDK_KEY_Escape;
    event->key.send_event = TRUE;
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  };
  key(GDK_KEY_PRESS);
  key(GDK_KEY_PRESS);  // held down: repeats
  key(GDK_KEY_PRESS);
  key(GDK_KEY_RELEASE);
  key(GDK_KEY_PRESS);
  key(GDK_KEY_RELEASE);

  // Every window hears it, with the label of the window where the key was pressed.
  auto escapes_seen_by = [&](const std::string& window) {
    std::lock_guard lock(recorder_->mu);
    int seen = 0;
    for (const auto& c : recorder_->calls)
      if (c.starts_with(window + " seen "))
        for (const auto& ev : json::parse(c.substr(window.size() + 6))) {
          EXPECT_EQ(ev, json::parse(R"(["markup-preview-escape","main"])"));
          ++seen;
        }
    return seen;
  };
  ASSERT_TRUE(spin_until([&] { return escapes_seen_by("viewer-1") >= 2; }));
  spin_until([] { return false; }, 300ms);
  EXPECT_EQ(escapes_seen_by("viewer-1"), 2);
  EXPECT_EQ(escapes_seen_by("main"), 2);
}

// The clipboard through the Host interface, from a worker thread as commands call it: text and
// file lists (with the cut flag) go on the system clipboard and come back.
TEST_F(ShellWindowsTest, ClipboardRoundTrip) {
  const testing::DisplayClipboardLock clipboard;
  Host& host = *shell_;
  std::promise<std::optional<std::string>> text;
  std::promise<std::optional<ClipboardFiles>> files, copied;
  const ClipboardFiles cut{{"/tmp/a b.txt", "/tmp/\u00e9t\u00e9"}, true};
  std::thread worker([&] {
    ASSERT_TRUE(host.set_clipboard_text("h\u00e9llo\nworld"));
    host.clipboard_text([&](std::optional<std::string> t) { text.set_value(t); });
    ASSERT_TRUE(host.set_clipboard_files(cut));
    host.clipboard_files([&](std::optional<ClipboardFiles> f) { files.set_value(f); });
    // Another program's plain URI list counts as copied.
    post_main([] {
      GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
      gtk_clipboard_set_with_data(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &target, 1,
          [](GtkClipboard*, GtkSelectionData* d, guint, gpointer) {
            gchar* list[] = {const_cast<gchar*>("file:///tmp/x"), nullptr};
            gtk_selection_data_set_uris(d, list);
          },
          nullptr, nullptr);
    });
    host.clipboard_files([&](std::optional<ClipboardFiles> f) { copied.set_value(f); });
  });
  auto text_answer = text.get_future();
  auto files_answer = files.get_future();
  auto copied_answer = copied.get_future();
  ASSERT_TRUE(spin_until([&] { return copied_answer.wait_for(0s) == std::future_status::ready; }));
  worker.join();
  EXPECT_EQ(text_answer.get(), "h\u00e9llo\nworld");
  EXPECT_EQ(files_answer.get(), cut);
  EXPECT_EQ(copied_answer.get(), (ClipboardFiles{{"/tmp/x"}, false}));
}

// A secret goes on the clipboard as text with the password managers' hint, and comes off again
// when its time is up; text copied in between is left alone.
TEST_F(ShellWindowsTest, ClipboardSecretIsHintedAndCleared) {
  const testing::DisplayClipboardLock clipboard;
  Host& host = *shell_;
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const auto text_now = [&]() -> std::optional<std::string> {
    gchar* t = gtk_clipboard_wait_for_text(board);
    if (!t) return std::nullopt;
    std::string out(t);
    g_free(t);
    return out;
  };
  const auto hint_now = [&]() -> std::string {
    GtkSelectionData* d = gtk_clipboard_wait_for_contents(
        board, gdk_atom_intern_static_string("x-kde-passwordManagerHint"));
    if (!d) return "-";
    gint n = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(d, &n);
    std::string out(reinterpret_cast<const char*>(bytes), n > 0 ? std::size_t(n) : 0);
    gtk_selection_data_free(d);
    return out;
  };

  ASSERT_TRUE(host.set_clipboard_secret(SecretText("s3cret"), 1s));
  ASSERT_TRUE(spin_until([&] { return text_now() == "s3cret"; }));
  EXPECT_EQ(hint_now(), "secret");
  EXPECT_TRUE(spin_until([&] { return text_now() == std::nullopt; }, 3s));

  ASSERT_TRUE(host.set_clipboard_secret(SecretText("other"), 1s));
  ASSERT_TRUE(spin_until([&] { return text_now() == "other"; }));
  ASSERT_TRUE(host.set_clipboard_text("mine"));
  ASSERT_TRUE(spin_until([&] { return text_now() == "mine"; }));
  EXPECT_EQ(hint_now(), "-");
  spin_until([] { return false; }, 1500ms);
  EXPECT_EQ(text_now(), "mine");
}

// The same through another X client (xclip), as a clipboard manager sees it: the secret's
// targets include the password managers' hint, the copy goes when its time is up, and a copy
// another program made meanwhile stays.
TEST_F(ShellWindowsTest, ClipboardSecretAsAnotherClientSeesIt) {
  const testing::DisplayClipboardLock clipboard;
  Host& host = *shell_;
  // Runs xclip on a worker while the main loop keeps serving the selection.
  const auto xclip = [&](std::vector<std::string> args) -> platform::ProgramOutput {
    args.insert(args.begin(), {"/usr/bin/xclip", "-selection", "clipboard"});
    auto answer = std::async(std::launch::async, [args] {
      auto r = platform::run_tool_output(args, 5s, 1 << 16);
      return r ? *r : platform::ProgramOutput{};
    });
    spin_until([&] { return answer.wait_for(0s) == std::future_status::ready; });
    return answer.get();
  };
  const auto text_now = [&] {
    const auto r = xclip({"-o"});
    return r.code == 0 ? std::optional<std::string>(r.output) : std::nullopt;
  };

  ASSERT_TRUE(host.set_clipboard_secret(SecretText("vdr-u-copied-key-1"), 2s));
  const auto copied_at = std::chrono::steady_clock::now();
  const auto targets = xclip({"-t", "TARGETS", "-o"});
  ASSERT_EQ(targets.code, 0) << targets.errors;
  EXPECT_NE(targets.output.find("x-kde-passwordManagerHint"), std::string::npos) << targets.output;
  EXPECT_NE(targets.output.find("UTF8_STRING"), std::string::npos) << targets.output;
  EXPECT_EQ(xclip({"-t", "x-kde-passwordManagerHint", "-o"}).output, "secret");
  EXPECT_EQ(text_now(), "vdr-u-copied-key-1");
  ASSERT_TRUE(spin_until([&] { return text_now() == std::nullopt; }, 6s));
  EXPECT_GE(std::chrono::steady_clock::now() - copied_at, 2s);

  // Another program copies its own text before the time is up: it stays.
  ASSERT_TRUE(host.set_clipboard_secret(SecretText("vdr-u-copied-key-2"), 2s));
  ASSERT_TRUE(spin_until([&] { return text_now() == "vdr-u-copied-key-2"; }));
  tw::testing::TempDir dir;
  const std::string mine = dir / "mine.txt";
  tw::testing::write_text(mine, "my own text");
  auto options = platform::detached_options();
  const auto foreign = platform::start_program(
      {"/usr/bin/xclip", "-selection", "clipboard", "-quiet", "-i", mine},
      options);
  ASSERT_TRUE(foreign);
  ASSERT_TRUE(spin_until([&] { return text_now() == "my own text"; }));
  spin_until([] { return false; }, 3s);
  EXPECT_EQ(text_now(), "my own text");
  platform::kill_group(*foreign);
  (void)platform::wait_program(*foreign);
}

}  // namespace
}  // namespace tw::shell::gtk
