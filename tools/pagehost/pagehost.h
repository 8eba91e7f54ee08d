#pragma once
// The loopback page host: serves the compiled-in pages and a program's command entry over HTTP
// on 127.0.0.1, so the pages can be driven in a browser by tests and commands can be called from
// a test. Not part of the shipped programs; it links no GTK or WebKit.
//
//   tw-pagehost [--port N] [--program tarnwright|twedit|twssh|twrdp]
//
// When ready it prints one line, "http://127.0.0.1:<port>/?token=<token>", and serves:
//   GET  /<page path>                    the pages (no token needed)
//   POST /ipc/<command>                  header X-Tw-Token; body: the JSON arguments (or raw
//                                        bytes sent as application/octet-stream); optional
//                                        X-Tw-Window names the calling window (default "main").
//                                        200 with the JSON or bytes, 400 with the error text;
//                                        a command answering with a byte channel streams it
//                                        as a chunked body, read from the channel as the
//                                        client takes it (a failed stream ends without the
//                                        last chunk); its headers X-Tw-Stream and
//                                        X-Tw-Stream-Window name it for the page's credit
//   POST /ipc/__channel/credit           same headers; {"id", "consumed"}: the page's credit
//                                        for a stream its window opened (stream_credit.h);
//                                        checked and counted, while TCP holds the producer back
//   POST /ipc/__window/<operation>       the shell's window operations ("close", "set-title",
//                                        "is-maximized", ...), same headers: checked against
//                                        the window's grants (400 with the refusal text), else
//                                        200 without effect (null; false for is-maximized)
//   GET  /events?token=T&window=<label>  Server-Sent Events, one "event: <name>" /
//                                        "data: <payload JSON>" per event; the window is
//                                        registered while connected
//   POST /test/emit                      header X-Tw-Token; {"event", "payload", "window"?}
//   GET  /test/windows                   header X-Tw-Token; the windows the back end opened:
//                                        [{label, page, title, owner, visible, enabled, width,
//                                        height, x, y, center, url}]; `url` opens the window's
//                                        page with a token of its own, under which the page's
//                                        commands, window operations and event stream speak as
//                                        that window
//   POST /test/confirm                   header X-Tw-Token; {"title", "body", "okCancel"?,
//                                        "owner"?}: asks a confirm question from a worker thread
//                                        and answers {"answer": bool} once it is answered (a
//                                        message box, which no one can press here, answers no)
//   The desktop services answer what the tests script (services.h has the JSON forms); each
//   route takes the header X-Tw-Token and answers 400 with the error text for a bad body:
//   POST /test/picker-answers            [[path] or null]: queued answers of the next pickers
//                                        (null cancels; with none left a picker cancels)
//   POST /test/drag-answers              [drag outcome]: queued outcomes of the next drags
//                                        (with none left nothing is dropped)
//   POST /test/clipboard                 null, {"text"} or {"files": {"paths", "cut"}}: sets
//                                        the clipboard as another program would
//   GET  /test/services                  {"picks": [picker request], "drags": [{"window",
//                                        "paths"}], "clipboard"}: what the back end asked for
//   POST /test/close-window              {"window"?: label (default "main"), "destroyed"?:
//                                        bool}: the user asks to close the window; the
//                                        program's close guard answers {"closed": bool}
//                                        (nothing is closed here); with "destroyed": true the
//                                        window goes instead and the program is told so
//   POST /test/host/<service>            calls the Host's service as back-end code does and
//                                        answers its result: pick (picker request: [path] or
//                                        null), set-clipboard-text ({"text"}), clipboard-text
//                                        (text or null), set-clipboard-files ({"paths", "cut"}),
//                                        clipboard-files ({"paths", "cut"} or null), drag-out
//                                        ({"window", "paths"}: drag outcome)
// Requests without the right token answer 403, bodies over the request-body limit 413; both
// are answered before the body is read. A connection is kept for the requests that follow.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/state/managed.h"
#include "base/error.h"
#include "shell/core/assets.h"
#include "shell/core/command.h"
#include "shell/core/host.h"

namespace tw::pagehost {

struct Options {
  std::uint16_t port = 0;  // 0: any free port
  app::Program program = app::Program::tarnwright;
  // What follows "--" on the command line: the served program's own arguments, as its commands
  // read them (the editor's "--compare a b").
  std::vector<std::string> program_args;
  // The command entry to serve; empty: the program's. Tests serve entries of their own.
  std::function<std::unique_ptr<shell::CommandEntry>(shell::Host&)> make_entry;
  // Called with the program's states before its start step: a test build fills them (a fake
  // server's resolver in the backend registry). Not called for an entry of `make_entry`.
  std::function<void(app::ManagedStates&)> prepare_states;
};

Result<Options> parse_args(const std::vector<std::string>& args);

// Serves until SIGINT or SIGTERM; returns the process exit code.
int run(const Options& options, const shell::AssetTable& assets);

}  // namespace tw::pagehost
