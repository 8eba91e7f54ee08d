// The tar and tar.gz branch of the archive rewrite. A tar member cannot be copied as an opaque
// block, so every kept member gets a fresh GNU header built from the old one and its data is
// streamed from the old archive into the new one. Archives holding members this program lists
// only partly (absolute or climbing names, sparse files, special members with data, names that
// are not UTF-8) are refused rather than written into an archive that silently differs.

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <set>

#include "base/path_names.h"
#include "base/utf8.h"
#include "core/archive/rewrite.h"
#include "core/archive/streams.h"
#include "core/archive/tar.h"
#include "core/archive/tar_write.h"
#include "platform/open_file.h"

namespace tw::archive {

namespace {

constexpr std::size_t kOutBuffer = 256 * 1024;
constexpr std::size_t kInBuffer = 256 * 1024;

constexpr std::string_view kNotUtf8Text =
    "這個 tar 有非 UTF-8 的檔名,改寫可能弄壞檔名,所以不能寫入";
constexpr std::string_view kUnsafeText =
    "這個 tar 有不安全或無法列出的項目(絕對路徑、..、稀疏檔),改寫會遺失或保留這些項目,所以不能寫入";

enum class MemberClass : std::uint8_t { File, Folder, Other };

MemberClass class_of(char type) {
  if (type == '\0' || type == '0' || type == '7') return MemberClass::File;
  if (type == '5') return MemberClass::Folder;
  return MemberClass::Other;
}

bool is_hard_link(char type) { return type == '1'; }

// The error of the tar codec or of the file under it, in the tar error form once.
Error tar_error(const Error& e) {
  if (e.message.starts_with("tar 錯誤:")) return e;
  return Error(tar_error_text(e.message));
}

class FileReader final : public fs::ByteReader {
 public:
  explicit FileReader(platform::File file) : file_(std::move(file)) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    return file_.read(buf);
  }

 private:
  platform::File file_;
};

// The old archive from its start: the file, the gzip decoder for tar.gz, the tar codec.
struct OldTar {
  std::unique_ptr<fs::ByteReader> bytes;
  std::unique_ptr<TarReader> tar;

  static Result<OldTar> open(const RewriteInput& in) {
    auto file = TW_TRY(platform::open_read_at(*in.folder, last_name(in.archive)));
    OldTar out;
    out.bytes =
        std::make_unique<BufferedReader>(std::make_unique<FileReader>(std::move(file)), kInBuffer);
    if (in.kind == WriteKind::TarGz) out.bytes = std::make_unique<GzipReader>(std::move(out.bytes));
    out.tar = std::make_unique<TarReader>(*out.bytes);
    return out;
  }
};

// What happens to the hard links of a file the plan drops. A hard link member carries no data:
// it names an earlier member that does. When that member goes, the first hard link to it that
// stays takes its data (written where the dropped member stood, under the link's new name), and
// the other links to it name that one instead, so no link is left pointing at nothing.
struct LinkMend {
  std::map<std::size_t, std::string> heir;    // dropped member -> the new name taking its data
  std::set<std::size_t> moved;                // links written early, in their target's place
  std::map<std::size_t, std::string> relink;  // another link -> the name it now points to
};

Result<LinkMend> plan_link_mend(const RewriteInput& in, const CancelToken& cancel) {
  LinkMend mend;
  const ArchiveChangePlan& plan = *in.plan;
  if (plan.removed_names.empty() && plan.removed_folders.empty()) return mend;
  auto old = TW_TRY(OldTar::open(in));
  std::map<std::string, std::size_t> dropped;  // key -> the last dropped file of that path
  for (std::size_t index = 0;; ++index) {
    auto next = old.tar->next(cancel);
    if (!next) return fail(is_cancelled(next.error()) ? next.error() : tar_error(next.error()));
    if (!*next) break;
    const TarHeader& h = **next;
    const std::string key = normalize_inner_path(h.path);
    if (key.empty()) continue;
    const bool kept = plan.keep(key);
    if (class_of(h.type) == MemberClass::File) {
      if (kept)
        dropped.erase(key);
      else
        dropped[key] = index;
      continue;
    }
    if (!is_hard_link(h.type) || !kept) continue;
    const auto target = dropped.find(normalize_inner_path(h.link));
    if (target == dropped.end()) continue;
    if (auto it = mend.heir.find(target->second); it != mend.heir.end()) {
      mend.relink[index] = it->second;
    } else {
      mend.heir[target->second] = plan.renamed_name(key);
      mend.moved.insert(index);
    }
  }
  return mend;
}

class TarRewriter {
 public:
  TarRewriter(const RewriteInput& in, WriteMeter& meter, WrittenNames& written, ByteSink& sink)
      : in_(in), plan_(*in.plan), meter_(meter), written_(written), writer_(sink) {}

  Result<void> run() {
    const CancelToken& cancel = meter_.hooks().cancel;
    const LinkMend mend = TW_TRY(plan_link_mend(in_, cancel));
    auto old = TW_TRY(OldTar::open(in_));
    for (std::size_t index = 0;; ++index) {
      if (meter_.cancelled()) return fail(cancelled_error());
      auto next = old.tar->next(cancel);
      if (!next) return fail(is_cancelled(next.error()) ? next.error() : tar_error(next.error()));
      if (!*next) break;
      const TarHeader& h = **next;
      TW_TRY(check_safe(h));
      const std::string key = normalize_inner_path(h.path);
      if (key.empty() || mend.moved.contains(index)) continue;
      if (!plan_.keep(key)) {
        if (auto heir = mend.heir.find(index); heir != mend.heir.end())
          TW_TRY(write_member(h, heir->second, *old.tar, std::nullopt));
        continue;
      }
      std::optional<std::string> link;
      if (auto it = mend.relink.find(index); it != mend.relink.end()) link = it->second;
      TW_TRY(write_member(h, plan_.renamed_name(key), *old.tar, link));
    }
    for (const auto& addition : plan_.additions) {
      if (meter_.cancelled()) return fail(cancelled_error());
      TW_TRY(add(addition));
    }
    if (auto done = writer_.finish(); !done) return fail(tar_error(done.error()));
    return {};
  }

 private:
  Result<void> check_safe(const TarHeader& h) {
    if (!utf8_valid(h.path)) return fail(std::string(kNotUtf8Text));
    const MemberClass cls = class_of(h.type);
    if (cls == MemberClass::Other) {
      if (h.type == 'S' || h.size > 0) return fail(std::string(kUnsafeText));
      return {};
    }
    for (const auto& [k, v] : h.pax)
      if (k.size() > 10 && k.starts_with("GNU.sparse.")) return fail(std::string(kUnsafeText));
    std::string path = h.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.starts_with('/')) return fail(std::string(kUnsafeText));
    for (auto part : name_segments(path, '/'))
      if (part == ".." || part.find(':') != std::string_view::npos)
        return fail(std::string(kUnsafeText));
    return {};
  }

  // Writes one member of the old archive under `name`. `link` replaces a hard link's target.
  Result<void> write_member(const TarHeader& h, const std::string& name, TarReader& tar,
                            const std::optional<std::string>& link) {
    const MemberClass cls = class_of(h.type);
    meter_.progress().current = name;
    TarMemberHeader out;
    out.type = h.type;
    out.mode = h.mode.value_or(cls == MemberClass::Folder ? 0755 : 0644);
    out.mtime = h.mtime.value_or(0);
    out.uid = h.uid.value_or(0);
    out.gid = h.gid.value_or(0);
    const CancelToken& cancel = meter_.hooks().cancel;
    switch (cls) {
      case MemberClass::File: {
        out.name = name;
        out.size = h.size;
        if (auto r = writer_.write_header(out); !r) return fail(tar_error(r.error()));
        TarMemberSource source(tar.data(), meter_);
        if (auto r = writer_.write_data(source, h.size, cancel); !r)
          return fail(meter_.cancelled() ? cancelled_error() : tar_error(r.error()));
        // Only what the listing shows is expected by the check.
        if (tar_is_regular(h.type)) written_.names.push_back(name);
        meter_.progress().files_done += 1;
        return {};
      }
      case MemberClass::Folder:
        out.name = name + "/";
        if (auto r = writer_.write_header(out); !r) return fail(tar_error(r.error()));
        written_.names.push_back(name);
        meter_.progress().files_done += 1;
        return {};
      case MemberClass::Other:
        out.name = name;
        if (!h.link.empty()) {
          if (!utf8_valid(h.link)) return fail(std::string(kNotUtf8Text));
          out.link = h.link;
          if (link) {
            out.link = *link;
          } else if (is_hard_link(h.type)) {
            // A hard link names a member by its path: a renamed target is followed.
            const std::string target = normalize_inner_path(h.link);
            const std::string renamed = plan_.renamed_name(target);
            if (renamed != target) out.link = renamed;
          }
        }
        if (auto r = writer_.write_header(out); !r) return fail(tar_error(r.error()));
        return {};
    }
    return {};
  }

  Result<void> add(const PlannedAddition& a) {
    TarMemberHeader out;
    out.uid = 0;
    out.gid = 0;
    if (!a.source) {
      out.type = '5';
      out.mode = 0755;
      out.mtime = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
      out.name = a.name + "/";
      if (auto r = writer_.write_header(out); !r) return fail(tar_error(r.error()));
      written_.names.push_back(a.name);
      meter_.progress().files_done += 1;
      return {};
    }
    const std::string& path = *a.source;
    auto st = platform::stat_path(path, true);
    if (!st) return fail(fmt::format("{}: {}", path, st.error().message));
    out.mtime = std::max<std::int64_t>(0, st->mtime.sec);
    if (a.is_dir) {
      std::string name = a.name;
      while (name.ends_with('/')) name.pop_back();
      out.type = '5';
      out.mode = 0755;
      out.name = name + "/";
      if (auto r = writer_.write_header(out); !r) return fail(tar_error(r.error()));
      written_.names.push_back(a.name);
      meter_.progress().files_done += 1;
      return {};
    }
    auto opened = platform::open_read_no_wait(path, true);
    if (!opened) return fail(fmt::format("{}: {}", path, opened.error().message));
    meter_.progress().current = a.name;
    out.type = '0';
    out.mode = 0644;
    out.name = a.name;
    out.size = st->size;
    auto source_error = [&](const Error& e) {
      return fail(meter_.cancelled() ? cancelled_error()
                                     : Error(fmt::format("{}: {}", path, tar_error(e).message)));
    };
    if (auto r = writer_.write_header(out); !r) return source_error(r.error());
    SizedFileSource source(opened->file, st->size, meter_);
    if (auto r = writer_.write_data(source, st->size, meter_.hooks().cancel); !r)
      return source_error(r.error());
    written_.names.push_back(a.name);
    written_.added_files.push_back(a.name);
    meter_.progress().files_done += 1;
    return {};
  }

  const RewriteInput& in_;
  const ArchiveChangePlan& plan_;
  WriteMeter& meter_;
  WrittenNames& written_;
  TarWriter writer_;
};

}  // namespace

Result<void> rewrite_tar(const RewriteInput& in, WriteMeter& meter, WrittenNames& written) {
  auto out = TW_TRY(create_rewrite_temp(in));
  FileSink file_sink(out, kOutBuffer);
  std::optional<GzipSink> gzip;
  ByteSink* sink = &file_sink;
  if (in.kind == WriteKind::TarGz) sink = &gzip.emplace(file_sink);
  TarRewriter rewriter(in, meter, written, *sink);
  TW_TRY(rewriter.run());
  if (gzip)
    if (auto r = gzip->finish(); !r) return fail(tar_error(r.error()));
  if (auto r = file_sink.flush(); !r) return fail(tar_error(r.error()));
  if (auto r = out.close(); !r) return fail(tar_error(r.error()));
  return {};
}

}  // namespace tw::archive
