// tw-instance-probe: the main program's whole start (entry, hand-off, set-up step, single
// instance, confirm windows) over small fixture pages that report what they see on standard
// output, for the process tests. Besides the program's own commands it answers:
//   probe_report {any}        prints "report <JSON>"
//   probe_confirm {title, body}       asks a yes/no question from a worker thread, owned by the
//                                     main window; prints "confirm <title> <answer>"
//   probe_confirm_main {title, body}  asks it on the main thread, where the message box stands
//                                     in; the probe presses Yes and prints "box <title>"
#include <gtk/gtk.h>

#include <cstdio>
#include <thread>

#include "app/bin/program.h"
#include "app/confirm/confirm.h"
#include "app/entry/gated_entry.h"
#include "app/main/entry.h"
#include "base/threads.h"
#include "shell/core/embedded_assets.h"
#include "shell/gtk/testing/toplevels.h"

namespace {

using namespace tw;

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Presses Yes in the next message box that shows.
void press_yes_soon() {
  g_timeout_add(
      50,
      [](gpointer) -> gboolean {
        GtkWindow* dialog = tw::testing::visible_message_dialog();
        if (!dialog) return G_SOURCE_CONTINUE;
        print_line(std::string("box ") + gtk_window_get_title(dialog));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

class ProbeEntry : public shell::CommandEntry {
 public:
  ProbeEntry(std::unique_ptr<shell::CommandEntry> inner,
             std::shared_ptr<app::ConfirmService> confirm)
      : inner_(std::move(inner)), confirm_(std::move(confirm)) {}
  ~ProbeEntry() override {
    for (auto& t : askers_) t.detach();
  }

  void invoke(shell::Invocation call, shell::Responder respond) override {
    if (call.command == "probe_report") {
      print_line("report " + call.body);
      return respond(shell::Reply{json(nullptr)});
    }
    if (call.command == "probe_confirm" || call.command == "probe_confirm_main") {
      json args = parse_json(call.body).value_or(json::object());
      std::string title = args.value("title", "");
      std::string body = args.value("body", "");
      if (call.command == "probe_confirm") {
        askers_.emplace_back([confirm = confirm_, title, body] {
          bool yes = confirm->yes_no("main", title, body);
          print_line("confirm " + title + " " + (yes ? "true" : "false"));
        });
      } else {
        // The shell hands requests over off the main thread: the question goes there itself.
        post_main([confirm = confirm_, title, body] {
          press_yes_soon();
          bool yes = confirm->yes_no(std::nullopt, title, body);
          print_line("confirm " + title + " " + (yes ? "true" : "false"));
        });
      }
      return respond(shell::Reply{json(nullptr)});
    }
    inner_->invoke(std::move(call), std::move(respond));
  }

 private:
  std::unique_ptr<shell::CommandEntry> inner_;
  std::shared_ptr<app::ConfirmService> confirm_;  // the composed program's confirm windows
  std::vector<std::thread> askers_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto hooks = app::default_entry_hooks([&] {
    auto program_spec = bin::tarnwright_spec(args);
    program_spec.make_entry = [make = program_spec.make_entry](
                                  shell::Host& host, std::function<void(int)> request_exit) {
      auto inner = make(host, std::move(request_exit));
      auto& composed = dynamic_cast<app::GatedEntry&>(*inner);
      auto confirm = app::confirm_service(composed.states(), host);
      return std::make_unique<ProbeEntry>(std::move(inner), std::move(confirm));
    };
    return bin::run_program(argc, argv, app::Program::tarnwright, std::move(program_spec),
                            shell::embedded_assets());
  });
  return app::main_entry(args, hooks);
}
