/*
 * Decides whether a file may be opened, first by the kind its extension claims and then by its
 * bytes. A local path is opened once as a regular file, tested for writers elsewhere and probed
 * through that same descriptor, which the strict gate then hands to the caller inside a
 * CheckedFile. Paths with the remote view prefix take another route in the viewer and media
 * entries: they are read through a text-list source and yield a kind but no descriptor. The strict
 * gate gives one fixed refusal text, while the viewer and editor checks ask afterwards whether the
 * file is in use.
 */
#include "core/kinds/gate.h"

#include <algorithm>
#include <array>

#include "core/fs/positioned.h"
#include "core/kinds/probe.h"
#include "core/textlist/source.h"
#include "platform/open_file.h"

namespace tw::kinds {

namespace {

std::unexpected<Error> refused() { return fail(std::string(kOpenFormatRefusedText)); }

bool allows(AllowedKinds allowed, ContentKind kind) {
  // An empty `allowed` refuses every kind.
  return std::find(allowed.begin(), allowed.end(), kind) != allowed.end();
}

// The content check of a file the gate itself has just opened: every read is positioned, so the
// descriptor stays at offset 0 where the open left it and needs no seek back.
std::optional<CheckedFile> sniff_fresh_file(platform::OpenedFile opened, const KindEntry& claimed) {
  const std::uint64_t size = opened.stat.size;
  auto source = fs::direct_reader(fs::positioned_file(opened.file), size);
  if (!sniff_source(*source, claimed, CancelToken())) return std::nullopt;
  // The descriptor is moved out last, once the probe has done its reads through it.
  return CheckedFile{std::move(opened.file), size, claimed.mime, claimed.kind, opened.stat};
}

// The kinds the media responder and the stream check take from a remote view.
bool stream_kind(ContentKind kind) {
  return kind == ContentKind::Audio || kind == ContentKind::Video || kind == ContentKind::Pdf;
}

// The check of a local file or an open remote view, for the kinds a view of a server file is
// played or shown as.
Result<std::optional<ContentKind>> sniff_path_or_stream(std::string_view path) {
  const auto claimed = kind_by_extension(path);
  // No kind is a success that holds an empty optional, so callers must test both the result and
  // the optional inside it.
  if (!claimed) return std::optional<ContentKind>();
  // Refused before the source is opened, so a remote archive, for example, costs no read here.
  if (!stream_kind(claimed->kind)) return refused();
  auto source = TW_TRY(textlist::open_file_or_stream(path));
  // Turns a source with one moving position into positioned reads by seeking before each read. It
  // keeps only a reference, so `source` must outlive the reader built on it. The token is looked
  // at before the seek; the read itself does not get it.
  struct Reads final : fs::PositionedFile {
    textlist::ReadableSource& source;
    explicit Reads(textlist::ReadableSource& s) : source(s) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                                const CancelToken& cancel) override {
      if (cancel.cancelled()) return fail(cancelled_error());
      TW_TRY(source.seek(offset));
      return source.read(buf);
    }
  };
  auto reads = fs::direct_reader(std::make_unique<Reads>(source), source.size());
  std::string head;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kProbeHeadBytes));
  head.resize(n);
  // A read may return fewer bytes than asked, so the head is filled piece by piece. An empty
  // source gives n = 0 and goes to the probe with an empty head.
  for (std::size_t got = 0; got < n;) {
    const std::size_t step =
        TW_TRY(reads->read_at(got, std::span(head.data() + got, n - got), CancelToken()));
    // The source ended before its stated size; without this test the loop would never finish.
    if (step == 0) return refused();
    got += step;
  }
  if (!sniff_content(*reads, head, *claimed, CancelToken())) return refused();
  return std::optional<ContentKind>(claimed->kind);
}

}  // namespace

std::optional<platform::OpenedFile> open_regular_file(std::string_view path) {
  // The empty test comes first because front() on an empty view is undefined. A relative name such
  // as "a.md" is turned away here.
  if (path.empty() || path.front() != '/') return std::nullopt;
  auto opened = platform::open_regular_no_follow(path);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// A failed rewind drops the file even though its bytes matched, because the caller would otherwise
// start reading somewhere past the first byte.
std::optional<CheckedFile> sniff_opened_file(platform::OpenedFile opened,
                                             const KindEntry& claimed) {
  auto checked = sniff_fresh_file(std::move(opened), claimed);
  // The descriptor may come from a routine that has read through it already.
  if (checked && !checked->file.seek(0)) return std::nullopt;
  return checked;
}

std::optional<CheckedFile> sniff_handle_for_path(std::string_view path,
                                                 platform::OpenedFile opened) {
  const auto claimed = kind_by_extension(path);
  // This descriptor did not come through open_regular_file, so the regular-file rule is applied to
  // its stat here.
  if (!claimed || !opened.stat.is_regular()) return std::nullopt;
  return sniff_opened_file(std::move(opened), *claimed);
}

Result<CheckedFile> check_open_format(std::string_view path, AllowedKinds allowed) {
  const auto claimed = kind_by_extension(path);
  // The name is judged before anything is opened, so a kind the opener does not take costs no file
  // access.
  if (!claimed || !allows(allowed, claimed->kind)) return refused();
  auto opened = open_regular_file(path);
  if (!opened) return refused();
  // A file another program is writing may change under the opener after the check.
  if (platform::open_for_writing_elsewhere(opened->file) == true) return refused();
  auto checked = sniff_fresh_file(std::move(*opened), *claimed);
  if (!checked) return refused();
  return std::move(*checked);
}

Result<CheckedFile> check_open_format(std::string_view path,
                                      std::initializer_list<ContentKind> allowed) {
  // The span points into the list's own array, which lives until the caller's full expression
  // ends: long enough for this call, but not to be kept.
  return check_open_format(path, AllowedKinds(allowed.begin(), allowed.size()));
}

Result<std::optional<ContentKind>> open_for_view(std::string_view path) {
  if (path.size() >= textlist::kRemoteViewPrefix.size() &&
      path.starts_with(textlist::kRemoteViewPrefix))
    return sniff_path_or_stream(path);
  const auto claimed = kind_by_extension(path);
  if (!claimed) return std::optional<ContentKind>();
  auto opened = open_regular_file(path);
  // The writer test has to precede the probe, which takes the descriptor away by move. The
  // CheckedFile is dropped at once, so the caller learns the kind but holds no handle on the
  // checked bytes.
  if (opened && platform::open_for_writing_elsewhere(opened->file) != true &&
      sniff_fresh_file(std::move(*opened), *claimed))
    return std::optional<ContentKind>(claimed->kind);
  return fail(open_refusal_message(path));
}

Result<void> check_openable(std::string_view path) {
  // With no claimed kind there is nothing to compare the bytes with, so opening as a plain file
  // that nobody is writing is enough.
  if (!kind_by_extension(path)) {
    auto opened = open_regular_file(path);
    if (opened && platform::open_for_writing_elsewhere(opened->file) != true) return {};
    return fail(open_refusal_message(path));
  }
  TW_TRY(open_for_view(path));
  return {};
}

std::optional<std::string_view> checked_media_mime(std::string_view path, AllowedKinds allowed) {
  const auto claimed = kind_by_extension(path);
  if (!claimed || !allows(allowed, claimed->kind)) return std::nullopt;
  if (path.starts_with(textlist::kRemoteViewPrefix)) {
    auto kind = sniff_path_or_stream(path);
    // Folds two outcomes into none: a failed check and a success without a kind.
    if (!kind || !*kind) return std::nullopt;
    return claimed->mime;
  }
  if (!check_open_format(path, allowed)) return std::nullopt;
  return claimed->mime;
}

std::string open_refusal_message(std::string_view path) {
  // Opens the file anew, so the answer describes this moment and not the earlier failure: if the
  // writer has closed it meanwhile, the general refusal text is returned.
  auto opened = open_regular_file(path);
  if (opened && platform::open_for_writing_elsewhere(opened->file) == true)
    return std::string(kFileInUseText);
  return std::string(kOpenFormatRefusedText);
}

std::string_view content_kind_name(ContentKind kind) {
  // Indexed by the enum's numeric value, so the names must stay in the order of ContentKind. The
  // last index is 12; a value beyond it gives an empty view.
  static constexpr std::array<std::string_view, 13> kNames = {
      "image",    "hdr",     "audio",  "video", "pdf",  "html",    "svg",
      "markdown", "archive", "office", "epub",  "kdbx", "external"};
  const auto i = static_cast<std::size_t>(kind);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

}  // namespace tw::kinds
