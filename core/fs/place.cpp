#include "core/fs/place.h"

namespace tw::fs {

namespace {

// A name that stays one item below its folder: no separator of either spelling, no archive step,
// not one of the names that move within the path.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\>") == std::string_view::npos;
}

}  // namespace

Place Place::parse(std::string_view text) {
  Place out;
  out.text = std::string(text);
  out.normal = vpath::normalize_path_text(text);
  out.where = classify_path(text);
  return out;
}

Place Place::child(std::string_view name) const {
  // A server's text is joined by its own rules (the name is encoded), so it is read afresh.
  if (!plain_name(name) || on_server() ||
      (where.kind != LocationKind::Local && where.kind != LocationKind::Archive))
    return parse(vpath::vpath_join(normal, name));
  Place out;
  out.normal = vpath::vpath_join(normal, name);
  out.text = out.normal;
  out.where = where;
  if (where.kind == LocationKind::Local) {
    out.where.text = out.normal;
  } else {
    if (!out.where.inner.ends_with('/')) out.where.inner += '/';
    out.where.inner += name;
  }
  return out;
}

std::optional<vpath::RemoteKey> Place::server_key() const {
  if (!where.server) return std::nullopt;
  const vpath::RemoteUrl& url = *where.server;
  return vpath::RemoteKey{url.user, url.host, url.port, url.kind};
}

std::optional<Place> Place::parent() const {
  auto up = vpath::vpath_parent(normal);
  if (!up) return std::nullopt;
  return parse(*up);
}

std::vector<Place> parse_places(const std::vector<std::string>& texts) {
  std::vector<Place> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(Place::parse(text));
  return out;
}

std::vector<std::string> normal_texts(std::span<const Place> places) {
  std::vector<std::string> out;
  out.reserve(places.size());
  for (const auto& place : places) out.push_back(place.normal);
  return out;
}

std::vector<std::string> given_texts(std::span<const Place> places) {
  std::vector<std::string> out;
  out.reserve(places.size());
  for (const auto& place : places) out.push_back(place.text);
  return out;
}

}  // namespace tw::fs
