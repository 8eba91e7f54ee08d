#pragma once
// The page host's HTTP routes over one server: the pages, the command entry, the byte channels
// and their credit, the window operations, the event stream (serving.cpp) and the test routes
// of the stand-in services (test_routes.cpp).

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/managed.h"
#include "shell/core/app_config.h"
#include "shell/core/assets.h"
#include "shell/core/command.h"
#include "shell/core/stream_credit.h"
#include "tools/pagehost/connection.h"
#include "tools/pagehost/event_streams.h"
#include "tools/pagehost/loopback_host.h"
#include "tools/pagehost/services.h"

namespace tw::pagehost {

// What the routes serve; everything lives as long as the server.
struct Served {
  const shell::AppConfiguration& config;
  const shell::AssetTable& assets;
  LoopbackHost& host;
  EventStreams& streams;
  ScriptedServices& services;
  shell::CommandEntry& entry;
  app::ManagedStates& states;
  // The host's token, and the origin the pages are served from.
  std::string token;
  std::string origin;
  // The byte channels being streamed, for the pages' credit.
  shell::StreamRegistry channel_streams;

  // The window a request speaks for: the host's token names it with X-Tw-Window (default
  // "main"); the token of a window the back end opened names that window. None: neither.
  std::optional<std::string> caller(std::string_view given, const httplib::Request& req) const;
  // The same, `window` being the request's X-Tw-Window header.
  std::optional<std::string> caller(std::string_view given,
                                    std::optional<std::string_view> window) const;
};

// The window whose token a media request carries in its `token` parameter, as
// Served::caller names it; `window` is the request's X-Tw-Window header. None: no such window.
using CheckedCaller = std::function<std::optional<std::string>(
    std::string_view token, std::optional<std::string_view> window)>;

// Installs the media route: /checked/ + the path percent-encoded (slashes as %2F) + the query,
// the calling window's token as the `token` parameter; HEAD comes here too. `origin` is the
// pages' own. The library serves it, and the server itself its plain requests (checked_head.h).
// Both live as long as the server.
void serve_checked(PageServer& server, CheckedCaller caller, std::string origin);

// Installs every route on `server`, and the checks that answer a request before its body is
// read (the token, the request-body limit).
void serve(PageServer& server, Served& served);

// The test routes (/test/...): events sent as the back end sends them, the virtual windows,
// confirm questions, the scripted desktop services and the close guard.
void serve_test_routes(httplib::Server& server, Served& served);

// 403 for a request without the right token.
void refuse(httplib::Response& res);
// An answer that cannot be a byte channel (only a command's can).
void send_wire(httplib::Response& res, shell::WireResponse wire);

}  // namespace tw::pagehost
