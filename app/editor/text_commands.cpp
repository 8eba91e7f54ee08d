#include "app/editor/text_commands.h"

#include <fmt/format.h>

#include "app/editor/frame.h"
#include "app/media/checked_media.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "core/fs/place.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"
#include "core/output/placement.h"
#include "core/textlist/decode.h"
#include "core/textlist/text_save.h"
#include "core/undo/rewrite_backup.h"
#include "core/undo/save_backup.h"
#include "platform/fs.h"

namespace tw::app::editor {

namespace {

constexpr std::uint64_t kLossyBackupLimit = 33'554'432;

std::int64_t mtime_ms(const platform::FileStat& st) {
  if (st.mtime.sec < 0) return 0;
  return st.mtime.sec * 1000 + st.mtime.nsec / 1'000'000;
}

// What a path leads to: a link is followed to the file it names, which is what is read and
// what a save replaces (the link itself stays).
std::string target_of(const std::string& path) { return written_place(path).value_or(path); }

std::optional<std::string> token_of(const std::string& path) {
  auto v = journal::file_version_of_path(path);
  if (!v || !*v) return std::nullopt;
  return version_token(**v);
}

Result<std::string> read_up_to(const std::string& path, std::uint64_t limit, std::uint64_t& size) {
  auto file = TW_TRY(platform::File::open_read(path));
  size = TW_TRY(file.stat()).size;
  // Read straight into the string's room, without filling it first. The room handed to the
  // filling is not relied on: Debian 12's standard library hands a string growing out of its
  // inline buffer twice that buffer, more than was asked for.
  std::string bytes;
  Result<void> failed;
  const auto room = static_cast<std::size_t>(std::min(size, limit));
  bytes.resize_and_overwrite(room, [&](char* p, std::size_t) -> std::size_t {
    std::size_t got = 0;
    while (got < room) {
      auto n = file.read({p + got, room - got});
      if (!n) {
        failed = std::unexpected(std::move(n.error()));
        return 0;
      }
      if (*n == 0) break;
      got += *n;
    }
    return got;
  });
  if (!failed) return std::unexpected(std::move(failed.error()));
  return bytes;
}

// The check before a save: none, the ZIP backup made, or the lossy-save refusal that asks the
// page for the user's choice.
Result<std::optional<std::string>> pre_save_backup(const std::string& target,
                                                   const platform::FileStat& st,
                                                   std::optional<bool> backup) {
  std::optional<std::string_view> reason;
  if (st.size <= kTextOpenLimit) {
    std::uint64_t size = 0;
    auto bytes = TW_TRY(read_up_to(target, kTextOpenLimit, size));
    reason = textlist::text_doc_probe(bytes);
  } else {
    reason = "big";
  }
  if (!reason) return std::nullopt;
  if (!backup) return fail(fmt::format("LOSSY:{}:{}", *reason, st.size));
  if (st.size > kLossyBackupLimit && !*backup) return std::nullopt;
  auto archive = undo::save_with_backup(target);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return std::optional<std::string>(std::move(*archive));
}

Result<TextDocument> ed_open(Call&, const cmd::EdOpen::Args& args) {
  return read_text_document(fs::Place::parse(args.path).normal);
}

Result<TextSaved> ed_save(Call& call, const cmd::EdSave::Args& args) {
  TextSave save;
  save.path = fs::Place::parse(args.path).normal;
  save.text = args.text;
  save.encoding = args.encoding;
  save.eol = args.eol;
  save.expect_mtime = args.expect_mtime;
  save.expect_version = args.expect_version;
  save.backup = args.backup;
  std::string data_dir;
  if (auto state = call.context->states.get<AppState>(); state && !(*state)->data_dir.empty()) {
    data_dir = (*state)->data_dir;
    save.backups_folder = data_dir + "/" + std::string(undo::kSaveBackupsFolder);
  }

  bool existed = false;
  auto done = write_text_document(save, existed);
  note_operation(call, "text-save", existed, done.has_value());
  if (!done) return std::unexpected(std::move(done.error()));

  // The undo step; a journal that cannot be written leaves the save as it is.
  if (done->kept) {
    if (data_dir.empty()) {
      output::remove_backup_file(done->kept->backup);
    } else {
      auto log = call.context->states.get<oplog::OperationLog>();
      (void)journal::journal_append(data_dir, kTextSaveLabel,
                                    journal::Action{journal::act::FileRewrite{*done->kept}},
                                    log ? log->get() : nullptr);
      undo::prune_journal_save_backups(data_dir);
    }
  }
  return std::move(done->result);
}

}  // namespace

Result<TextDocument> read_text_document(const std::string& path) {
  auto st = platform::stat_path(path, /*follow_links=*/true);
  if (!st) return std::unexpected(std::move(st.error()));
  if (st->is_dir()) return fail(std::string(kIsFolderText));
  const std::string target = target_of(path);
  const std::optional<std::string> before = token_of(target);

  std::uint64_t size = 0;
  auto head = TW_TRY(read_up_to(target, kTextOpenLimit, size));
  if (before && token_of(target) != before) return fail(std::string(kChangedText));

  const bool too_big = size > kTextOpenLimit;
  const bool binary = textlist::looks_binary(head);
  auto decoded = textlist::decode_text_auto(head);
  std::optional<std::string_view> loss;
  if (!too_big && !binary)
    loss = textlist::text_doc_probe(head, decoded);
  else
    decoded.text.clear();

  return TextDocument{.path = path,
                      .text = std::move(decoded.text),
                      .size = size,
                      .version = before,
                      .encoding = std::string(decoded.encoding),
                      .too_big = too_big,
                      .binary = binary,
                      .readonly = st->readonly(),
                      .mtime = mtime_ms(*st),
                      .loss = loss ? std::optional<std::string>(*loss) : std::nullopt};
}

Result<TextSaveDone> write_text_document(const TextSave& save, bool& existed) {
  const std::string target = target_of(save.path);
  const bool expecting = save.expect_mtime != 0;
  auto st = platform::stat_path(target, /*follow_links=*/true);
  existed = st.has_value();
  if (!st) {
    if (expecting) return fail(std::string(kChangedText));
  } else {
    if (st->is_dir()) return fail(std::string(output::kIsFolderText));
    if (expecting && mtime_ms(*st) != save.expect_mtime) return fail(std::string(kChangedText));
    if (st->readonly()) return fail(std::string(kReadOnlyText));
  }

  const std::string bytes =
      TW_TRY(textlist::encode_text_for_save(save.text, save.eol, save.encoding));

  std::optional<std::string> archive;
  std::optional<journal::Kept> kept;
  if (existed) {
    archive = TW_TRY(pre_save_backup(target, *st, save.backup));
    if (save.backups_folder) {
      auto copy = undo::backup_whole(*save.backups_folder, target);
      if (!copy) return std::unexpected(std::move(copy.error()));
      kept = std::move(*copy);
    }
  }
  auto discard = [&] {
    if (kept) output::remove_backup_file(kept->backup);
    if (archive) output::remove_backup_file(*archive);
  };

  // The bytes go to a new file beside the target and take its place in one rename, with its
  // mode and owner: a reader sees the old file or the new one, never a part of either.
  auto replaced = [&]() -> Result<void> {
    auto temp = TW_TRY(output::temp_file_beside(target));
    TW_TRY(temp.file().write_all(bytes));
    TW_TRY(temp.file().sync());
    output::PlaceOptions place;
    place.old_file = output::PlaceOptions::OldFile::Replace;
    place.keep_mode_and_owner = true;
    // The last look before the rename: another writer since the page's open is a conflict.
    place.check = [&]() -> Result<void> {
      auto now = platform::stat_path(target, /*follow_links=*/true);
      if (!now) {
        if (expecting) return fail(std::string(kChangedText));
      } else if (expecting && mtime_ms(*now) != save.expect_mtime) {
        return fail(std::string(kChangedText));
      }
      if (save.expect_version && token_of(target) != save.expect_version)
        return fail(std::string(kChangedText));
      return {};
    };
    // The page's stamps guard the file, not a consent token: whatever stands there when they
    // hold is replaced.
    return output::safe_replace_output(output::ConfirmedTarget::any_file(), temp.path(), target,
                                       place);
  }();
  if (!replaced) {
    discard();
    return std::unexpected(std::move(replaced.error()));
  }

  TextSaveDone done;
  auto after_st = platform::stat_path(target, /*follow_links=*/true);
  auto after_version = journal::file_version_of_path(target);
  const bool have_version = after_version && *after_version;
  done.result =
      TextSaved{.size = bytes.size(),
                .mtime = after_st ? mtime_ms(*after_st) : 0,
                .version = have_version ? std::optional<std::string>(version_token(**after_version))
                                        : std::nullopt,
                .backup = archive};
  if (kept && have_version) {
    kept->after = **after_version;
    done.kept = std::move(kept);
  } else if (kept) {
    // Without the saved version the undo could not tell the file is still the save's.
    output::remove_backup_file(kept->backup);
  }
  done.replaced = existed;
  return done;
}

std::vector<CommandRow> text_document_rows() {
  return {
      typed_row<cmd::EdOpen>(ed_open),
      typed_row<cmd::EdSave>(ed_save),
  };
}

}  // namespace tw::app::editor
