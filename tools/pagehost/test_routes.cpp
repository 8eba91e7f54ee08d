#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/confirm/confirm.h"
#include "base/threads.h"
#include "tools/pagehost/serving.h"

namespace tw::pagehost {

namespace {

// Waits for a completion that may come from any thread, once.
template <class T, class Start>
T await(Start start) {
  auto answer = std::make_shared<std::promise<T>>();
  auto done = answer->get_future();
  start([answer](T value) { answer->set_value(std::move(value)); });
  return done.get();
}

}  // namespace

void serve_test_routes(httplib::Server& server, Served& s) {
  server.Post("/test/emit", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value("X-Tw-Token"), s.token)) return refuse(res);
    auto body = parse_json(req.body);
    if (!body || !body->is_object() || !body->contains("event") || !(*body)["event"].is_string()) {
      res.status = 400;
      return res.set_content("expected {\"event\": name, \"payload\": any, \"window\"?: label}",
                             "text/plain");
    }
    const std::string name = (*body)["event"];
    const json payload = body->value("payload", json());
    if (body->contains("window") && (*body)["window"].is_string()) {
      s.host.emit_to((*body)["window"].get<std::string>(), name, payload);
    } else {
      s.host.emit(name, payload);
    }
    res.set_content("null", "application/json");
  });

  server.Get("/test/windows", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value("X-Tw-Token"), s.token)) return refuse(res);
    res.set_content(to_json_text(s.host.windows_json(s.origin)), "application/json");
  });

  // Asks a confirm question as back-end code does, from a thread that is not the main loop,
  // and answers when the question has its answer.
  server.Post("/test/confirm", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value("X-Tw-Token"), s.token)) return refuse(res);
    auto body = parse_json(req.body);
    if (!body || !body->is_object() || !(*body)["title"].is_string() ||
        !(*body)["body"].is_string()) {
      res.status = 400;
      return res.set_content(
          "expected {\"title\": text, \"body\": text, \"okCancel\"?: bool, \"owner\"?: label}",
          "text/plain");
    }
    std::optional<std::string> owner;
    if (body->contains("owner") && (*body)["owner"].is_string()) owner = (*body)["owner"];
    bool ok_cancel = body->value("okCancel", false);
    auto service = app::confirm_service(s.states, s.host);
    bool answer = ok_cancel ? service->ok_cancel(owner, (*body)["title"], (*body)["body"])
                            : service->yes_no(owner, (*body)["title"], (*body)["body"]);
    res.set_content(to_json_text(json{{"answer", answer}}), "application/json");
  });

  // The scripted desktop services (services.h). A route of its own for each: the test's
  // script (answers queued for pickers and drags, the clipboard as another program sets it),
  // what the back end asked, and the Host's services called as back-end code calls them, from a
  // worker thread that waits for the completion.
  auto test_route = [&](const std::string& path, std::function<Result<json>(const json&)> handle) {
    server.Post(path, [&, handle](const httplib::Request& req, httplib::Response& res) {
      if (!token_matches(req.get_header_value("X-Tw-Token"), s.token)) return refuse(res);
      Result<json> answer = [&]() -> Result<json> {
        json body = req.body.empty() ? json() : TW_TRY(parse_json(req.body));
        return handle(body);
      }();
      if (!answer) {
        res.status = 400;
        return res.set_content(answer.error().message, "text/plain");
      }
      res.set_content(to_json_text(*answer), "application/json");
    });
  };
  test_route("/test/picker-answers", [&](const json& body) -> Result<json> {
    s.services.queue_pick_answers(TW_TRY(list_from_json<PickAnswer>(body, pick_answer_from_json)));
    return nullptr;
  });
  test_route("/test/drag-answers", [&](const json& body) -> Result<json> {
    s.services.queue_drag_answers(
        TW_TRY(list_from_json<shell::DragOutcome>(body, drag_outcome_from_json)));
    return nullptr;
  });
  test_route("/test/clipboard", [&](const json& body) -> Result<json> {
    s.services.set_clipboard(TW_TRY(clipboard_from_json(body)));
    return nullptr;
  });
  server.Get("/test/services", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_matches(req.get_header_value("X-Tw-Token"), s.token)) return refuse(res);
    res.set_content(to_json_text(s.services.state()), "application/json");
  });
  test_route("/test/host/pick", [&](const json& body) -> Result<json> {
    shell::PickerRequest request = TW_TRY(picker_request_from_json(body));
    return pick_answer_json(
        await<PickAnswer>([&](auto done) { s.host.pick(request, std::move(done)); }));
  });
  test_route("/test/host/set-clipboard-text", [&](const json& body) -> Result<json> {
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
      return fail("expected {\"text\": text}");
    TW_TRY(s.host.set_clipboard_text(body["text"].get_ref<const std::string&>()));
    return nullptr;
  });
  test_route("/test/host/set-clipboard-secret", [&](const json& body) -> Result<json> {
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
      return fail("expected {\"text\": text}");
    TW_TRY(s.host.set_clipboard_secret(SecretText(body["text"].get<std::string>()),
                                       shell::kSecretClipboardLifetime));
    return nullptr;
  });
  // The pending clear of a secret, run as if its time had come: true when it emptied the
  // clipboard.
  test_route("/test/host/clipboard-secret-due",
             [&](const json&) -> Result<json> { return json(s.services.clear_due_secret()); });
  test_route("/test/host/clipboard-text", [&](const json&) -> Result<json> {
    auto text = await<std::optional<std::string>>(
        [&](auto done) { s.host.clipboard_text(std::move(done)); });
    return text ? json(*text) : json(nullptr);
  });
  test_route("/test/host/set-clipboard-files", [&](const json& body) -> Result<json> {
    TW_TRY(s.host.set_clipboard_files(TW_TRY(clipboard_files_from_json(body))));
    return nullptr;
  });
  test_route("/test/host/clipboard-files", [&](const json&) -> Result<json> {
    auto files = await<std::optional<shell::ClipboardFiles>>(
        [&](auto done) { s.host.clipboard_files(std::move(done)); });
    return files ? clipboard_files_json(*files) : json(nullptr);
  });
  test_route("/test/host/drag-out", [&](const json& body) -> Result<json> {
    DragRequest request = TW_TRY(drag_request_from_json(body));
    shell::DragOutcome outcome = TW_TRY(await<Result<shell::DragOutcome>>(
        [&](auto done) { s.host.drag_out(request.window, request.paths, std::move(done)); }));
    return drag_outcome_json(outcome);
  });

  // The user asks to close a window: the program's close guard answers on the main loop, as on
  // the GTK shell. Nothing is closed here; the answer says whether it would be. With
  // "destroyed": true the window goes instead, as a closed one does on the GTK shell: it leaves
  // the window list and the program's handler is told.
  test_route("/test/close-window", [&](const json& body) -> Result<json> {
    shell::WindowEvent event;
    event.label = "main";
    if (body.is_object() && body.contains("window")) {
      if (!body["window"].is_string()) return fail("\"window\" must be a text");
      event.label = body["window"].get<std::string>();
    }
    if (body.is_object() && body.contains("destroyed")) {
      if (!body["destroyed"].is_boolean()) return fail("\"destroyed\" must be true or false");
      if (body["destroyed"].get<bool>()) event.kind = shell::WindowEvent::Kind::Destroyed;
    }
    if (event.kind == shell::WindowEvent::Kind::Destroyed) {
      s.host.destroy_window(event.label);
      // Whether the back end opened it or only its page was there, the window is gone now.
      s.host.window_gone().gone(event.label);
    }
    const bool closed = await<bool>([&](auto done) {
      post_main([&host = s.host, event, done = std::move(done)]() mutable {
        done(host.window_event(event));
      });
    });
    return json{{"closed", closed}};
  });
}

}  // namespace tw::pagehost
