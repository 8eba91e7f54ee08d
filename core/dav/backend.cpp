#include "core/dav/backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <deque>
#include <thread>

#include "base/blake3.h"
#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/dav/href.h"
#include "core/dav/multistatus.h"
#include "core/remote_common/commit_error.h"
#include "core/remote_common/remote_path.h"
#include "core/tmpdir/tmpdir.h"
#include "core/vpath/names.h"
#include "platform/fs.h"
#include "platform/this_process.h"

namespace tw::dav {
namespace {

using namespace std::chrono_literals;
using Segments = std::vector<std::string>;

constexpr std::size_t kMaxListDepth = 256;
constexpr std::size_t kSimpleBodyLimit = 262144;
constexpr std::size_t kMaxDeleteLevel = 64;
constexpr std::size_t kChunk = 1024 * 1024;
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000;
constexpr std::string_view kUnexpectedEofKind = "unexpected-eof";

Error err(std::string text, std::string_view kind) {
  return Error(std::move(text), std::string(kind));
}

std::chrono::milliseconds request_limit(const DavClient& client) {
  return std::chrono::milliseconds(std::int64_t(client.peer().read_timeout_s) * 1000);
}

// The path of an absolute URL ("scheme:" and "//authority" before it); "/" when it has none.
std::string_view url_path(std::string_view url) {
  const std::size_t authority = url.find("//");
  if (authority == std::string_view::npos) return url;
  const std::size_t slash = url.find('/', authority + 2);
  return slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
}

// A name as a message shows it: control characters, backslashes and quotes escaped.
std::string display_name(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    switch (c) {
      case 0:
        out += "\\0";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\'':
        out += "\\'";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 32 || c == 127) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++i;
      continue;
    }
    out += char(c);
    ++i;
  }
  return out;
}

// An item's record from what the server told of it.
fs::ItemMeta meta_of(bool collection, std::optional<std::uint64_t> size,
                     std::optional<std::int64_t> modified, std::string_view name) {
  fs::ItemMeta m;
  m.is_dir = collection;
  m.size = collection ? 0 : size.value_or(0);
  m.size_known = collection || size.has_value();
  if (modified) m.modified = fs::FileTime(static_cast<std::uint64_t>(*modified));
  m.hidden = !name.empty() && name.front() == '.';
  return m;
}

fs::ItemMeta meta_of(const DavResponse& r, std::string_view name) {
  return meta_of(r.collection, r.size, r.modified, name);
}

Segments child_of(std::span<const std::string> folder, std::string_view name) {
  Segments out(folder.begin(), folder.end());
  out.emplace_back(name);
  return out;
}

// ---- simple requests ----

struct Answer {
  unsigned status = 0;
  std::string body;
};

Result<Answer> send_and_read(DavClient& client, std::string method, std::string url,
                             std::vector<DavHeader> headers, std::optional<std::string> body = {}) {
  DavCall call;
  call.method = std::move(method);
  call.url = std::move(url);
  call.headers = std::move(headers);
  call.body = std::move(body);
  DavReply reply = TW_TRY(dav_send(client, std::move(call)));
  Answer a;
  a.status = reply.status();
  auto read = dav_read_reply_body(client, reply, kSimpleBodyLimit, std::nullopt, {});
  if (read) a.body = std::move(*read);
  return a;
}

constexpr unsigned kDeleteOk[] = {200, 202, 204};
constexpr unsigned kMoveOk[] = {200, 201, 204};

Result<void> dav_delete(DavClient& client, std::span<const std::string> segments, bool folder) {
  Answer a = TW_TRY(send_and_read(client, "DELETE", dav_url(client.base(), segments, folder), {}));
  return dav_check_reply(client, a.status, a.body, kDeleteOk);
}

Result<Answer> dav_move(DavClient& client, std::span<const std::string> from,
                        std::span<const std::string> to, bool folder, bool overwrite) {
  const std::string target = dav_url(client.base(), to, folder);
  for (unsigned char c : target)
    if ((c < 32 && c != '\t') || c == 127)
      return fail(err("目的地位址無效", io_kind::kInvalidData));
  return send_and_read(
      client, "MOVE", dav_url(client.base(), from, folder),
      {{"destination", target}, {"overwrite", overwrite ? "T" : "F"}, {"depth", "infinity"}});
}

Result<void> dav_set_modified(DavClient& client, std::span<const std::string> segments, bool folder,
                              fs::FileTime ft) {
  const std::int64_t t = static_cast<std::int64_t>(ft);
  const std::int64_t seconds = t <= kUnixEpochFileTime ? 0 : (t - kUnixEpochFileTime) / 10000000;
  DavCall call;
  call.method = "PROPPATCH";
  call.url = dav_url(client.base(), segments, folder);
  call.headers = {{"content-type", "application/xml; charset=utf-8"}};
  call.body = fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?><d:propertyupdate xmlns:d="DAV:"><d:set>)"
      R"(<d:prop><d:lastmodified>{}</d:lastmodified></d:prop></d:set></d:propertyupdate>)",
      seconds);
  DavReply reply = TW_TRY(dav_send(client, std::move(call)));
  if (reply.status() != 207) return fail(dav_status_error(client.peer(), reply.status()));
  const std::string body =
      TW_TRY(dav_read_reply_body(client, reply, kSimpleBodyLimit, std::nullopt, {}));
  if (utf8_lossy(body).find(" 200 ") != std::string::npos) return {};
  return fail(err("伺服器不允許設定修改時間", io_kind::kUnsupported));
}

// Deletes the file at `segments`, a few times over a short while, ignoring every outcome: what
// an upload that was given up leaves on the server.
void delete_quietly(DavClient& client, std::span<const std::string> segments) {
  const auto until = std::chrono::steady_clock::now() + 2 * request_limit(client);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) std::this_thread::sleep_for(300ms);
    DavCall call;
    call.method = "DELETE";
    call.url = dav_url(client.base(), segments, false);
    auto reply = dav_send(client, std::move(call));
    if (reply && ((reply->status() >= 200 && reply->status() <= 299) || reply->status() == 404))
      return;
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

// ---- listing ----

// The names a listing has taken, for telling a name listed twice: an open-addressed table of
// each name's hash and where the caller keeps the name (`name_of` gives it back), so that a
// lookup reads one slot, a second only where hashes meet, and makes no node of its own.
template <class NameOf>
class NameSet {
 public:
  explicit NameSet(NameOf name_of) : name_of_(std::move(name_of)) {}

  // Room for `names` names without growing. The table is kept at most three quarters full: with
  // the tag in the slot, a longer run of slots is passed quickly, and the table takes half the
  // pages it would at half full.
  void reserve(std::size_t names) {
    if (names * 4 > slots_.size() * 3) rehash(std::bit_ceil(names * 4 / 3 + 1));
  }

  // The hash of `name` for `insert`. Its slot is asked of the memory at once: a caller that does
  // other work before `insert` finds it arrived by then.
  std::size_t hash_of(std::string_view name) const {
    const std::size_t hash = std::hash<std::string_view>{}(name);
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    return hash;
  }

  // Takes `name` (its `hash_of` being `hash`), kept at `at` from now on, unless an equal name
  // was taken before (false).
  bool insert(std::string_view name, std::size_t hash, std::uint32_t at) {
    if ((count_ + 1) * 4 > slots_.size() * 3) rehash(std::max<std::size_t>(64, slots_.size() * 2));
    const auto tag = std::uint32_t(hash >> 32);
    for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (slot.at == 0) {
        slot = {tag, at + 1};
        ++count_;
        return true;
      }
      if (slot.tag == tag && name_of_(slot.at - 1) == name) return false;
    }
  }

 private:
  struct Slot {
    std::uint32_t tag;  // the high half of the name's hash
    std::uint32_t at;   // where the name is kept, plus one; 0: free
  };

  void rehash(std::size_t size) {
    std::vector<Slot> old(size, Slot{0, 0});
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.at == 0) continue;
      const std::size_t hash = std::hash<std::string_view>{}(name_of_(s.at - 1));
      std::size_t i = hash & (slots_.size() - 1);
      while (slots_[i].at != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }

  NameOf name_of_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// A listing as it is kept until it is read: an item holds what a WebDAV server tells of it, a
// fifth of a full record, and the names lie one after the other in one text, so that a long
// listing takes few fresh pages and no allocation of its own per item; the rare item error is
// kept aside.
struct ListEntry {
  std::uint32_t name_at = 0;  // where the name starts in `names`
  std::uint32_t name_size = 0;
  std::uint64_t size = 0;     // as the server gave it, when `has_size`
  std::int64_t modified = 0;  // as the server gave it, when `has_modified`
  std::uint32_t error = 0;    // 0: an item; else where its error is in `errors`, plus one
  bool collection = false;
  bool has_size = false;
  bool has_modified = false;
};

struct Listing {
  std::vector<ListEntry> entries;
  std::string names;
  std::vector<Error> errors;

  std::string_view name_of(const ListEntry& e) const {
    return std::string_view(names).substr(e.name_at, e.name_size);
  }
};

// The full record of an item (not an error).
void fill_item(fs::DirItem& item, const Listing& listing, const ListEntry& e) {
  item.name = listing.name_of(e);
  item.meta = meta_of(e.collection, e.has_size ? std::optional(e.size) : std::nullopt,
                      e.has_modified ? std::optional(e.modified) : std::nullopt, item.name);
}

DavListItem item_of(Listing& listing, ListEntry& e) {
  if (e.error != 0) return std::move(listing.errors[e.error - 1]);
  fs::DirItem item;
  fill_item(item, listing, e);
  return item;
}

class ListIterator final : public fs::DirIterator {
 public:
  explicit ListIterator(Listing listing) : listing_(std::move(listing)) {}
  std::optional<Result<fs::DirItem>> next() override {
    if (at_ >= listing_.entries.size()) return std::nullopt;
    ListEntry& e = listing_.entries[at_++];
    if (e.error != 0)
      return Result<fs::DirItem>(std::unexpect, std::move(listing_.errors[e.error - 1]));
    std::optional<Result<fs::DirItem>> out(std::in_place);
    fill_item(**out, listing_, e);
    return out;
  }

 private:
  Listing listing_;
  std::size_t at_ = 0;
};

Result<Listing> list_folder(DavClient& client, std::span<const std::string> segments,
                            const CancelToken& cancel);

// ---- the ranged reader ----

class DavReader final : public fs::ByteReader {
 public:
  DavReader(std::shared_ptr<DavClient> client, std::string url,
            std::optional<std::uint64_t> stat_size, std::uint64_t offset)
      : client_(std::move(client)),
        url_(std::move(url)),
        stat_size_(stat_size),
        position_(offset) {}

  struct Got {
    std::optional<std::uint64_t> total;
    std::optional<std::string> etag;
  };

  // One GET from `offset` on; the reply it accepts becomes the one being read.
  Result<Got> ranged_get(std::uint64_t offset) {
    reply_.reset();
    DavCall call;
    call.method = "GET";
    call.url = url_;
    call.may_retry = true;
    if (offset > 0) {
      call.headers.push_back({"range", fmt::format("bytes={}-", offset)});
      if (validator_ && std::none_of(validator_->begin(), validator_->end(), [](unsigned char c) {
            return (c < 32 && c != '\t') || c == 127;
          }))
        call.headers.push_back({"if-range", *validator_});
    }
    DavReply reply = TW_TRY(dav_send(*client_, std::move(call)));
    const auto& head = reply.headers();
    if (auto coding = dav_header_values(head, "content-encoding"); !coding.empty()) {
      const std::string_view v = trim_white_space(coding[0]);
      if (utf8_valid(coding[0]) && ascii_lowered(v) != "identity")
        return fail(err("WebDAV 伺服器傳回壓縮過的內容(Content-Encoding),無法確認檔案長度",
                        io_kind::kInvalidData));
    }
    const std::optional<std::uint64_t> length = dav_content_length(head);
    std::optional<std::string> etag;
    if (auto tags = dav_header_values(head, "etag"); !tags.empty() && utf8_valid(tags[0]))
      etag = std::string(trim_white_space(tags[0]));
    const unsigned status = reply.status();
    Got got{std::nullopt, etag};
    if (status == 200 && offset == 0) {
      got.total = length;
    } else if (status == 200) {
      return fail(err("WebDAV 伺服器不支援從中間開始讀取(Range 回應 200),已停止以免資料錯位",
                      io_kind::kUnsupported));
    } else if (const auto known = expected_ ? expected_ : stat_size_;
               status == 416 && offset > 0 && known && *known == offset) {
      // Asked from the very end: nothing more to read.
      position_ = offset;
      got.total = offset;
      return got;
    } else if (status == 206 && offset > 0) {
      const auto values = dav_header_values(head, "content-range");
      auto range = dav_parse_content_range(values.empty() ? std::string_view() : values[0]);
      if (!range) return fail(err("WebDAV 伺服器的 Content-Range 無效", io_kind::kInvalidData));
      if (range->first != offset || (length && *length != range->last - range->first + 1))
        return fail(err("WebDAV 伺服器傳回的範圍與要求不符,已停止", io_kind::kInvalidData));
      got.total = range->total;
    } else {
      return fail(dav_status_error(client_->peer(), status >= 100 && status <= 999 ? status : 502));
    }
    if (got.total && expected_ && *got.total != *expected_)
      return fail(err("檔案在讀取途中已變更(大小不符),已停止", io_kind::kOther));
    reply_.emplace(std::move(reply));
    position_ = offset;
    return got;
  }

  // Chooses the expected size and the validator from the first reply and the stat.
  void settle(const Got& got, const DavStat& stat) {
    if (got.total) {
      expected_ = got.total;
      validator_ = got.etag                                                 ? got.etag
                   : (stat.meta.size_known && stat.meta.size == *got.total) ? stat.etag
                                                                            : std::nullopt;
    } else {
      if (stat.meta.size_known) expected_ = stat.meta.size;
      validator_ = got.etag ? got.etag : stat.etag;
    }
    validator_ = strong_etag(validator_);
  }

  std::optional<std::uint64_t> expected() const { return expected_; }

  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    for (;;) {
      if (chunk_at_ < chunk_.size()) {
        const std::size_t n = std::min(buf.size(), chunk_.size() - chunk_at_);
        std::copy_n(chunk_.data() + chunk_at_, n, buf.data());
        chunk_at_ += n;
        return n;
      }
      if (!reply_) return 0;
      if (cancel.cancelled()) {
        reply_.reset();
        return fail(cancelled_error());
      }
      auto piece = reply_->read_piece(request_limit(*client_), cancel);
      if (!piece) {
        reply_.reset();
        if (piece.error().kind == http::kCancelledKind) return fail(cancelled_error());
        if (piece.error().kind == http::kTimedOutKind)
          return fail(dav_failure_error(client_->peer(), DavFailure::no_answer));
        // Lost in the middle of the body: continue from here only when the entity tag makes
        // sure the server sends the rest of the same version.
        if (validator_ && expected_ && resumptions_ < 3) {
          ++resumptions_;
          TW_TRY(ranged_get(position_));
          continue;
        }
        return fail(err(fmt::format("檔案在讀取途中提前結束(連線中斷,已讀 {} 位元組)", position_),
                        kUnexpectedEofKind));
      }
      if (piece->empty()) {
        reply_.reset();
        if (expected_ && position_ < *expected_)
          return fail(
              err(fmt::format("檔案在讀取途中提前結束({} / {} 位元組)", position_, *expected_),
                  kUnexpectedEofKind));
        return 0;
      }
      if (expected_ && position_ + piece->size() > *expected_) {
        reply_.reset();
        return fail(err("WebDAV 伺服器傳回的資料比宣告的長度多,已停止", io_kind::kInvalidData));
      }
      position_ += piece->size();
      chunk_ = std::move(*piece);
      chunk_at_ = 0;
    }
  }

 private:
  std::shared_ptr<DavClient> client_;
  std::string url_;
  std::optional<std::uint64_t> stat_size_;
  std::optional<std::uint64_t> expected_;
  std::optional<std::string> validator_;
  std::optional<DavReply> reply_;
  std::string chunk_;
  std::size_t chunk_at_ = 0;
  std::uint64_t position_ = 0;
  int resumptions_ = 0;
};

// ---- the upload writer ----

std::atomic<std::uint64_t> temp_counter{0};

// The local file a spooled upload collects its bytes in, removed with its folder when dropped.
struct Spool {
  std::string folder;
  platform::File file;
  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() {
    if (!folder.empty()) (void)platform::remove_tree(folder);
  }
};

Result<std::unique_ptr<Spool>> make_spool() {
  auto folder = tmpdir::temp_dir_next_path_global();
  if (!folder) return fail(err(folder.error().message, io_kind::kOther));
  auto spool = std::make_unique<Spool>();
  spool->folder = *folder;
  auto file = platform::File::create_new(spool->folder + "/body.bin", 0600);
  if (!file) return fail(file.error());
  spool->file = std::move(*file);
  return spool;
}

// The error of a PUT that came back before its body was complete, or with a failure status.
Error put_error(DavClient& client, const Result<unsigned>& outcome, bool early) {
  if (!outcome) return outcome.error();
  if (*outcome >= 200 && *outcome <= 299 && early)
    return err("伺服器在資料傳完前就結束了上傳", io_kind::kOther);
  if (*outcome == 401) {
    client.auth().forget();
    return dav_login_failed_error(client.peer());
  }
  return dav_status_error(client.peer(), *outcome);
}

// One upload: PUT to the temporary name, then on commit the read-back check and MOVE.
class DavWriter final : public fs::BackendWriter {
 public:
  DavWriter(std::shared_ptr<DavClient> client, Segments temp, Segments target)
      : client_(std::move(client)), temp_(std::move(temp)), target_(std::move(target)) {}
  ~DavWriter() override {
    if (!ended_) give_up();
  }

  // Streamed: the PUT starts now, its body sent with chunked coding as it is written.
  Result<void> start_streamed() {
    put_.emplace(
        TW_TRY(DavPut::start(*client_, dav_url(client_->base(), temp_, false), std::nullopt)));
    put_started_ = true;
    return {};
  }
  // Spooled: the bytes collect in a local file and go with a declared length at commit.
  Result<void> start_spooled() {
    spool_ = TW_TRY(make_spool());
    return {};
  }

  Result<void> write(std::string_view data) override {
    while (!data.empty()) {
      const std::size_t n = TW_TRY(write_some(data));
      data.remove_prefix(n);
    }
    return {};
  }

  // Hands over at most one chunk of `data`.
  Result<std::size_t> write_some(std::string_view data) {
    if (ended_) return fail(err(std::string(kUploadEndedText), io_kind::kOther));
    if (spool_) {
      TW_TRY(spool_->file.write_all(data));
      total_ += data.size();
      return data.size();
    }
    if (!put_) return fail(err(std::string(kUploadEndedText), io_kind::kOther));
    if (auto early = put_->early_outcome()) {
      Error e = put_error(*client_, *early, true);
      give_up();
      return fail(std::move(e));
    }
    const std::string_view chunk = data.substr(0, kChunk);
    switch (put_->send(chunk)) {
      case DavPut::Sent::taken:
        total_ += chunk.size();
        return chunk.size();
      case DavPut::Sent::stopped: {
        auto early = put_->early_outcome();
        Error e = early ? put_error(*client_, *early, true)
                        : dav_failure_error(client_->peer(), DavFailure::no_answer);
        give_up();
        return fail(std::move(e));
      }
      case DavPut::Sent::timed_out:
        break;
    }
    give_up();
    return fail(dav_failure_error(client_->peer(), DavFailure::no_answer));
  }

  Result<void> flush() override {
    if (ended_) return fail(fs::stream_closed_error());
    return {};
  }
  Result<void> set_modified(fs::FileTime ft) override {
    mtime_ = ft;
    return {};
  }

  // Ends the body and checks what the server stored; the temporary file then waits for MOVE.
  Result<void> complete() {
    if (ended_) return fail(err(std::string(kUploadEndedText), io_kind::kOther));
    ended_ = true;
    if (spool_) {
      std::unique_ptr<Spool> spool = std::move(spool_);
      // The spool was written through a descriptor opened for writing; it is read back by
      // another.
      auto reading = platform::File::open_read(spool->folder + "/body.bin");
      if (!reading) {
        give_up();
        return fail(reading.error());
      }
      spool->file = std::move(*reading);
      const auto size = spool->file.stat();
      if (!size) {
        give_up();
        return fail(size.error());
      }
      auto started = DavPut::start(*client_, dav_url(client_->base(), temp_, false),
                                   std::uint64_t(size->size));
      if (!started) {
        give_up();
        return fail(started.error());
      }
      put_.emplace(std::move(*started));
      put_started_ = true;
      std::string block(kChunk, '\0');
      std::uint64_t at = 0;
      for (;;) {
        auto n = spool->file.read_at(at, std::span<char>(block.data(), block.size()));
        if (!n) {
          give_up();
          return fail(n.error());
        }
        if (*n == 0) break;
        at += *n;
        const DavPut::Sent sent = put_->send(std::string_view(block.data(), *n));
        if (sent == DavPut::Sent::taken) continue;
        if (sent == DavPut::Sent::stopped) break;  // the reply below tells why
        give_up();
        return fail(dav_failure_error(client_->peer(), DavFailure::no_answer));
      }
    }
    if (!put_) return fail(err(std::string(kUploadEndedText), io_kind::kOther));
    const Result<unsigned> outcome = put_->finish();
    put_.reset();
    if (!outcome || *outcome < 200 || *outcome > 299) {
      Error e = put_error(*client_, outcome, false);
      give_up();
      return fail(std::move(e));
    }
    auto stored = dav_stat_with_etag(*client_, temp_);
    if (!stored) {
      Error e = err(fmt::format("上傳後無法確認伺服器收到的內容:{}", stored.error().message),
                    stored.error().kind);
      give_up();
      return fail(std::move(e));
    }
    if (stored->meta.size_known && stored->meta.size != total_) {
      Error e = err(fmt::format("伺服器只存了 {} 位元組,但送出了 {} 位元組:這台 WebDAV "
                                "伺服器可能不支援分塊上傳(chunked),原檔未被改動",
                                stored->meta.size, total_),
                    io_kind::kUnsupported);
      give_up();
      return fail(std::move(e));
    }
    return {};
  }

  Result<void> finish(const fs::CommitOptions& options) override {
    if (options.mode == fs::CommitMode::ReplaceIfVersion) {
      if (!ended_) give_up();
      return fail(err("operation not supported", io_kind::kUnsupported));
    }
    TW_TRY(complete());
    bool overwrite = false;
    auto there = dav_stat_with_etag(*client_, target_);
    if (there) {
      if (there->meta.is_dir) {
        give_up();
        return fail(err("目的地是資料夾", io_kind::kAlreadyExists));
      }
      if (options.mode == fs::CommitMode::NoReplace) {
        give_up();
        return fail(err(std::string(fs::kExistsText), io_kind::kAlreadyExists));
      }
      overwrite = true;
    } else if (there.error().kind != io_kind::kNotFound) {
      give_up();
      return fail(there.error());
    }
    std::string temp_text;
    for (const auto& s : temp_) temp_text += "/" + s;
    auto moved = dav_move(*client_, temp_, target_, false, overwrite);
    if (!moved) {
      const Error& e = moved.error();
      if (e.kind == io_kind::kConnectionAborted || e.kind == kTimedOutKind)
        return fail(remote::uncertain_replace_error(e, temp_text));
      give_up();
      return fail(e);
    }
    if (moved->status == 207 || (moved->status >= 500 && moved->status <= 599)) {
      Error e = dav_status_error(client_->peer(), moved->status);
      return fail(Error(remote::uncertain_replace_error(e, temp_text).message, e.kind));
    }
    if (auto checked = dav_check_reply(*client_, moved->status, moved->body, kMoveOk); !checked) {
      if (moved->status >= 200 && moved->status <= 299)
        return fail(Error(remote::uncertain_replace_error(checked.error(), temp_text).message,
                          checked.error().kind));
      give_up();
      return fail(checked.error());
    }
    if (mtime_) (void)dav_set_modified(*client_, target_, false, *mtime_);
    return {};
  }

  // Abandons the upload: the PUT is aborted (the server never sees the end of its body) and
  // the temporary file is deleted.
  void give_up() {
    ended_ = true;
    put_.reset();
    spool_.reset();
    if (put_started_) delete_quietly(*client_, temp_);
  }

 private:
  std::shared_ptr<DavClient> client_;
  Segments temp_;
  Segments target_;
  std::optional<DavPut> put_;
  std::unique_ptr<Spool> spool_;
  std::uint64_t total_ = 0;
  std::optional<fs::FileTime> mtime_;
  bool ended_ = false;
  bool put_started_ = false;  // a PUT went out: the temporary file may exist on the server
};

constexpr std::string_view kProbeBytes = "tarnwright chunked-upload probe";

// Whether this server stores a PUT sent with chunked coding in full.
Result<bool> probe_chunked(const std::shared_ptr<DavClient>& client,
                           std::span<const std::string> parent) {
  DavWriter probe(client, child_of(parent, dav_upload_temp_name("probe")), {});
  TW_TRY(probe.start_streamed());
  TW_TRY(probe.write(kProbeBytes));
  auto done = probe.complete();
  probe.give_up();
  if (done) return true;
  if (done.error().kind == io_kind::kUnsupported) return false;
  return fail(done.error());
}

// ---- the backend ----

class DavBackend final : public fs::FileBackend, public fs::ServerCopy {
 public:
  explicit DavBackend(fs::ConnectionPtr connection) : connection_(std::move(connection)) {}

  std::uint64_t location_id() const override { return connection_->id(); }

  fs::BackendCaps capabilities() const override {
    fs::BackendCaps caps;
    caps.time_granularity = std::chrono::seconds(1);
    caps.can_rename = true;
    // 64 levels below the deleted folder are listed; a folder deeper still is refused.
    caps.delete_depth = fs::BackendCaps::DeleteDepth{
        std::uint32_t(kMaxDeleteLevel), err("資料夾層數過深,已停止刪除", io_kind::kInvalidData)};
    return caps;
  }

  // Runs `op` (DavClient& -> Result) on the connection's client.
  template <class Op>
  auto on_client(const CancelToken& cancel, Op op) {
    return connection_->run(
        cancel, [&](fs::RemoteLink& link) { return op(static_cast<DavLink&>(link).client()); });
  }

  static Result<Segments> segments_of(std::string_view path) {
    return remote::remote_path_segments(path);
  }

  Result<fs::DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    Segments segments = TW_TRY(segments_of(path));
    auto items = on_client(cancel, [&](const std::shared_ptr<DavClient>& c) {
      return list_folder(*c, segments, cancel);
    });
    if (!items) {
      if (cancel.cancelled()) return fail(cancelled_error());
      return fail(items.error());
    }
    return fs::DirIteratorPtr(std::make_unique<ListIterator>(std::move(*items)));
  }

  Result<DavStat> stat_of(std::string_view path, const CancelToken& cancel) {
    if (cancel.cancelled()) return fail(cancelled_error());
    Segments segments = TW_TRY(segments_of(path));
    return on_client(cancel, [&](const std::shared_ptr<DavClient>& c) {
      return dav_stat_with_etag(*c, segments);
    });
  }

  Result<fs::ItemMeta> stat(std::string_view path, bool, const CancelToken& cancel) override {
    return TW_TRY(stat_of(path, cancel)).meta;
  }

  Result<fs::ItemStamp> version_stamp(std::string_view path, const CancelToken& cancel) override {
    DavStat s = TW_TRY(stat_of(path, cancel));
    return fs::ItemStamp{s.meta, s.etag, std::nullopt};
  }

  Result<fs::OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                                   const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    Segments segments = TW_TRY(segments_of(path));
    return on_client(cancel, [&](const std::shared_ptr<DavClient>& c) -> Result<fs::OpenedFile> {
      DavStat stat = TW_TRY(dav_stat_with_etag(*c, segments));
      if (stat.meta.is_dir) return fail(err(std::string(kIsFolderText), io_kind::kOther));
      auto reader = std::make_unique<DavReader>(
          c, dav_url(c->base(), segments, false),
          stat.meta.size_known ? std::optional<std::uint64_t>(stat.meta.size) : std::nullopt,
          offset);
      const DavReader::Got got = TW_TRY(reader->ranged_get(offset));
      reader->settle(got, stat);
      fs::ItemMeta meta = stat.meta;
      if (got.total) {
        meta.size = *reader->expected();
        meta.size_known = true;
      }
      return fs::OpenedFile{std::move(reader), meta};
    });
  }

  Result<fs::BackendWriterPtr> create_write(std::string_view path, bool resume,
                                            const CancelToken& cancel) override {
    if (resume) return fail(err("WebDAV 不支援續傳上傳", io_kind::kUnsupported));
    Segments segments = TW_TRY(segments_of(path));
    if (segments.empty()) return fail(err("不能寫入根目錄", io_kind::kInvalidInput));
    if (cancel.cancelled()) return fail(cancelled_error());
    return on_client(cancel,
                     [&](const std::shared_ptr<DavClient>& c) -> Result<fs::BackendWriterPtr> {
                       const Segments parent(segments.begin(), segments.end() - 1);
                       DavStat up = TW_TRY(dav_stat_with_etag(*c, parent));
                       if (!up.meta.is_dir) return fail(err("上層不是資料夾", io_kind::kOther));
                       int mode = c->upload_mode.load();
                       if (mode == DavClient::kUploadUnknown) {
                         const bool works = TW_TRY(probe_chunked(c, parent));
                         mode = works ? DavClient::kUploadChunked : DavClient::kUploadSpooled;
                         c->upload_mode.store(mode);
                       }
                       auto writer = std::make_unique<DavWriter>(
                           c, child_of(parent, dav_upload_temp_name(segments.back())), segments);
                       if (mode == DavClient::kUploadChunked) {
                         TW_TRY(writer->start_streamed());
                       } else {
                         TW_TRY(writer->start_spooled());
                       }
                       return fs::BackendWriterPtr(std::move(writer));
                     });
  }

  Result<void> create_dir(std::string_view path, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    Segments segments = TW_TRY(segments_of(path));
    return on_client(cancel, [&](const std::shared_ptr<DavClient>& c) -> Result<void> {
      return make_folder(*c, segments);
    });
  }

  static Result<void> make_folder(DavClient& c, const Segments& segments) {
    const auto file_there = [] {
      return fail(err("已有同名檔案,無法建立資料夾", io_kind::kAlreadyExists));
    };
    auto whole = dav_stat_with_etag(c, segments);
    if (whole) return whole->meta.is_dir ? Result<void>() : file_there();
    if (whole.error().kind != io_kind::kNotFound) return fail(whole.error());
    if (segments.empty()) return {};
    for (std::size_t n = 1; n <= segments.size(); ++n) {
      const Segments prefix(segments.begin(), segments.begin() + n);
      auto s = n == segments.size() ? Result<DavStat>(std::unexpect, whole.error())
                                    : dav_stat_with_etag(c, prefix);
      if (s) {
        if (!s->meta.is_dir) return file_there();
        continue;
      }
      if (s.error().kind != io_kind::kNotFound) return fail(s.error());
      Answer a = TW_TRY(send_and_read(c, "MKCOL", dav_url(c.base(), prefix, true), {}));
      if (a.status == 200 || a.status == 201 || a.status == 204) {
        TW_TRY(dav_check_reply(c, a.status, a.body, kMoveOk));
        continue;
      }
      if (a.status == 405) {
        DavStat again = TW_TRY(dav_stat_with_etag(c, prefix));
        if (!again.meta.is_dir) return file_there();
        continue;
      }
      return fail(dav_status_error(c.peer(), a.status));
    }
    return {};
  }

  Result<void> remove_file(std::string_view path, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    Segments segments = TW_TRY(segments_of(path));
    return on_client(cancel, [&](const std::shared_ptr<DavClient>& c) -> Result<void> {
      DavStat s = TW_TRY(dav_stat_with_etag(*c, segments));
      if (s.meta.is_dir) return fail(err(std::string(kIsFolderText), io_kind::kOther));
      return dav_delete(*c, segments, false);
    });
  }

  // One item: a file, or a folder once it is empty (a folder that holds anything is refused).
  Result<void> remove_tree(std::string_view path, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    Segments segments = TW_TRY(segments_of(path));
    if (segments.empty()) return fail(err("不能刪除伺服器根目錄", io_kind::kPermissionDenied));
    return on_client(cancel, [&](const std::shared_ptr<DavClient>& c) -> Result<void> {
      DavStat s = TW_TRY(dav_stat_with_etag(*c, segments));
      if (!s.meta.is_dir) return dav_delete(*c, segments, false);
      // A DELETE of a collection takes everything in it: the folder goes only when it is empty.
      std::vector<DavListItem> items = TW_TRY(dav_list_folder(*c, segments, {}));
      if (!items.empty())
        return fail(err(std::string(fs::kFolderNotEmptyText), io_kind::kDirectoryNotEmpty));
      return dav_delete(*c, segments, true);
    });
  }

  Result<void> rename(std::string_view from, std::string_view to, fs::RenameMode mode,
                      const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    Segments source = TW_TRY(segments_of(from));
    Segments target = TW_TRY(segments_of(to));
    if (source.empty() || target.empty())
      return fail(err("不能移動伺服器根目錄", io_kind::kInvalidInput));
    return on_client(cancel, [&](const std::shared_ptr<DavClient>& c) -> Result<void> {
      DavStat src = TW_TRY(dav_stat_with_etag(*c, source));
      bool overwrite = false;
      auto dst = dav_stat_with_etag(*c, target);
      if (dst) {
        if (mode == fs::RenameMode::NoReplace)
          return fail(err(std::string(fs::kExistsText), io_kind::kAlreadyExists));
        if (dst->meta.is_dir) return fail(err("目的地已有同名資料夾", io_kind::kAlreadyExists));
        if (src.meta.is_dir) return fail(err("目的地已有同名檔案", io_kind::kAlreadyExists));
        overwrite = true;
      } else if (dst.error().kind != io_kind::kNotFound) {
        return fail(dst.error());
      }
      Answer a = TW_TRY(dav_move(*c, source, target, src.meta.is_dir, overwrite));
      return dav_check_reply(*c, a.status, a.body, kMoveOk);
    });
  }

  fs::ServerCopy* server_copy() override { return this; }

  bool can_copy(std::string_view source, const CancelToken& cancel) override {
    auto s = stat_of(source, cancel);
    return s && !s->meta.is_dir;
  }

  // COPY to a temporary name beside the target, then MOVE onto the target as `commit` says;
  // the bytes never leave the server and the target is never half written.
  Result<void> copy_file(std::string_view source, std::string_view target,
                         const fs::CommitOptions& commit, const fs::ByteProgress& progress,
                         const CancelToken& cancel) override {
    if (commit.mode == fs::CommitMode::ReplaceIfVersion)
      return fail(err("operation not supported", io_kind::kUnsupported));
    if (cancel.cancelled()) return fail(cancelled_error());
    Segments from = TW_TRY(segments_of(source));
    Segments to = TW_TRY(segments_of(target));
    if (from.empty() || to.empty()) return fail(err(std::string(kIsFolderText), io_kind::kOther));
    return on_client(cancel, [&](const std::shared_ptr<DavClient>& c) -> Result<void> {
      DavStat src = TW_TRY(dav_stat_with_etag(*c, from));
      if (src.meta.is_dir) return fail(err(std::string(kIsFolderText), io_kind::kOther));
      Segments temp(to.begin(), to.end() - 1);
      temp.push_back(dav_upload_temp_name(to.back()));
      Answer copied = TW_TRY(send_and_read(
          *c, "COPY", dav_url(c->base(), from, false),
          {{"destination", dav_url(c->base(), temp, false)}, {"overwrite", "F"}, {"depth", "0"}}));
      if (auto ok = dav_check_reply(*c, copied.status, copied.body, kMoveOk); !ok) {
        delete_quietly(*c, temp);
        return fail(ok.error());
      }
      auto placed = [&]() -> Result<void> {
        bool overwrite = false;
        auto there = dav_stat_with_etag(*c, to);
        if (there) {
          if (there->meta.is_dir) return fail(err("目的地是資料夾", io_kind::kAlreadyExists));
          if (commit.mode == fs::CommitMode::NoReplace)
            return fail(err(std::string(fs::kExistsText), io_kind::kAlreadyExists));
          overwrite = true;
        } else if (there.error().kind != io_kind::kNotFound) {
          return fail(there.error());
        }
        Answer moved = TW_TRY(dav_move(*c, temp, to, false, overwrite));
        return dav_check_reply(*c, moved.status, moved.body, kMoveOk);
      }();
      if (!placed) {
        delete_quietly(*c, temp);
        return placed;
      }
      if (progress) (void)progress(src.meta.size);
      return {};
    });
  }

  Result<void> set_modified(std::string_view path, fs::FileTime ft,
                            const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    Segments segments = TW_TRY(segments_of(path));
    return on_client(cancel, [&](const std::shared_ptr<DavClient>& c) -> Result<void> {
      DavStat s = TW_TRY(dav_stat_with_etag(*c, segments));
      TW_TRY(dav_set_modified(*c, segments, s.meta.is_dir, ft));
      // Some servers accept the property as a dead one and keep their own time: only a time
      // that shows afterwards counts as set.
      DavStat after = TW_TRY(dav_stat_with_etag(*c, segments));
      const std::uint64_t second = 10000000;
      if (!after.meta.modified || *after.meta.modified / second != std::uint64_t(ft) / second)
        return fail(err("伺服器不允許設定修改時間", io_kind::kUnsupported));
      return {};
    });
  }

 private:
  fs::ConnectionPtr connection_;
};

}  // namespace

// ---- the reading side ----

Result<DavStat> dav_stat_with_etag(DavClient& client, std::span<const std::string> segments) {
  DavListing listing =
      TW_TRY(dav_propfind(client, dav_url(client.base(), segments, segments.empty()), false, {}));
  const auto answered = dav_decode_path(url_path(listing.url));
  if (!answered) return fail(err(std::string(kBadAddressText), io_kind::kInvalidData));
  if (!dav_segments_equal(*answered, segments))
    return fail(err(std::string(kOtherItemText), io_kind::kInvalidData));
  for (const DavResponse& r : listing.responses) {
    const HrefTarget t = dav_resolve_href(r.href, client.origin(), segments);
    if (!std::holds_alternative<HrefItself>(t)) continue;
    if (!r.ok_propstat) return fail(err(std::string(kNotFoundText), io_kind::kNotFound));
    return DavStat{meta_of(r, segments.empty() ? std::string_view() : segments.back()), r.etag};
  }
  return fail(err(std::string(kItemMissingText), io_kind::kInvalidData));
}

Result<std::vector<DavListItem>> dav_list_folder(DavClient& client,
                                                 std::span<const std::string> segments,
                                                 const CancelToken& cancel) {
  Listing listing = TW_TRY(list_folder(client, segments, cancel));
  std::vector<DavListItem> out;
  out.reserve(listing.entries.size());
  for (ListEntry& e : listing.entries) out.push_back(item_of(listing, e));
  return out;
}

namespace {

Result<Listing> list_folder(DavClient& client, std::span<const std::string> segments,
                            const CancelToken& cancel) {
  if (segments.size() > kMaxListDepth)
    return fail(err(fmt::format("資料夾層數超過 {} 層,已停止", kMaxListDepth), io_kind::kOther));
  // The items are made as the reply arrives. `seen` knows every name taken so far by where it
  // is kept: an item of `out` by its index, a name in `unlisted` by its index with kUnlisted.
  Listing listing;
  std::vector<ListEntry>& out = listing.entries;
  std::deque<std::string> unlisted;  // names seen without an item of their own
  constexpr std::uint32_t kUnlisted = std::uint32_t(1) << 31;
  NameSet seen([&](std::uint32_t at) -> std::string_view {
    if (at & kUnlisted) return unlisted[at & ~kUnlisted];
    return listing.name_of(out[at]);
  });
  bool not_folder = false;  // the folder itself answered as a file
  std::string name;         // the child's name at hand, its room kept from item to item
  DavFolderHrefs hrefs(client.origin(), segments);
  const auto item_error = [&](std::string text) {
    listing.errors.push_back(err(std::move(text), io_kind::kInvalidData));
    out.emplace_back().error = std::uint32_t(listing.errors.size());
  };
  const auto each = [&](const DavResponse& r) -> Result<void> {
    if (not_folder) return {};
    const HrefTarget t = hrefs.resolve(r.href, name);
    if (std::holds_alternative<HrefItself>(t)) {
      if (r.ok_propstat && !r.collection) not_folder = true;
      return {};
    }
    if (const auto* refused = std::get_if<HrefRefused>(&t)) {
      item_error(
          fmt::format("WebDAV 伺服器列出了不在此資料夾內的項目,已略過({})", refused->reason));
      return {};
    }
    const std::size_t hash = seen.hash_of(name);
    if (!vpath::is_safe_windows_name(name)) {
      item_error(fmt::format("略過伺服器上無法在 Windows 安全使用的名稱:{}", display_name(name)));
      return {};
    }
    // The name is taken where it is about to be kept; a name taken before is a repeat.
    // A name without properties is seen all the same: a later response of it is a repeat.
    const auto at =
        r.ok_propstat ? std::uint32_t(out.size()) : std::uint32_t(unlisted.size()) | kUnlisted;
    if (!seen.insert(name, hash, at)) {
      item_error(
          fmt::format("略過伺服器上無法在 Windows 安全使用的名稱(伺服器重複列出同一個名稱):{}",
                      display_name(name)));
      return {};
    }
    if (!r.ok_propstat) {
      unlisted.push_back(name);
      item_error(fmt::format("WebDAV 伺服器無法提供項目資訊:{}", name));
      return {};
    }
    ListEntry& e = out.emplace_back();
    e.name_at = std::uint32_t(listing.names.size());
    e.name_size = std::uint32_t(name.size());
    listing.names += name;
    e.collection = r.collection;
    e.has_size = r.size.has_value();
    e.size = r.size.value_or(0);
    e.has_modified = r.modified.has_value();
    e.modified = r.modified.value_or(0);
    return {};
  };
  // Room for about as many items as a reply of the announced length holds.
  const auto expect = [&](std::size_t bytes) {
    const std::size_t n = std::min(kMaxEntries + 1, bytes / 256);
    out.reserve(n);
    seen.reserve(n);
    // A name is a small part of its response; room not used takes no page.
    listing.names.reserve(bytes / 16);
  };
  const std::string url = TW_TRY(dav_propfind_each(client, dav_url(client.base(), segments, true),
                                                   true, cancel, expect, each));
  const auto answered = dav_decode_path(url_path(url));
  if (!answered) return fail(err(std::string(kBadAddressText), io_kind::kInvalidData));
  if (!dav_segments_equal(*answered, segments))
    return fail(err(std::string(kOtherFolderText), io_kind::kInvalidData));
  if (not_folder) return fail(err(std::string(kNotFolderText), io_kind::kOther));
  return listing;
}

}  // namespace

Result<void> dav_check_reply(DavClient& client, unsigned status, std::string_view body,
                             std::span<const unsigned> allowed) {
  if (std::find(allowed.begin(), allowed.end(), status) == allowed.end())
    return fail(dav_status_error(client.peer(), status));
  auto parsed = parse_multistatus(body, 10000);
  if (!parsed) return {};
  for (const DavResponse& r : *parsed)
    if (r.status && (*r.status < 200 || *r.status > 299))
      return fail(err(std::string(kPartialFailureText), io_kind::kOther));
  return {};
}

std::string dav_upload_temp_name(std::string_view name) {
  const std::string serial =
      fmt::format("{}-{}", platform::process_id(), temp_counter.fetch_add(1));
  if (name.size() <= 180) return fmt::format(".{}.{}.twpart", name, serial);
  Blake3 h;
  h.update(name);
  const auto digest = h.finalize();
  std::string hex;
  for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
  return fmt::format(".tw-{}.{}.twpart", hex, serial);
}

std::optional<std::string> strong_etag(std::optional<std::string> etag) {
  if (!etag) return std::nullopt;
  const std::string_view t = trim_white_space(*etag);
  if (t.starts_with("W/")) return std::nullopt;
  return etag;
}

std::optional<DavContentRange> dav_parse_content_range(std::string_view value) {
  std::string_view v = trim_white_space(value);
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  const std::size_t slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = v.substr(0, slash);
  const std::string_view total = trim_white_space(v.substr(slash + 1));
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = dav_parse_u64(trim_white_space(range.substr(0, dash)));
  const auto last = dav_parse_u64(trim_white_space(range.substr(dash + 1)));
  if (!first || !last || *last < *first) return std::nullopt;
  DavContentRange out{*first, *last, std::nullopt};
  if (total == "*") return out;
  const auto whole = dav_parse_u64(total);
  if (!whole || *whole <= *last) return std::nullopt;
  out.total = *whole;
  return out;
}

Result<void> dav_reconnect_check(DavClient& client) {
  client.auth().forget();
  client.set_reached(false);
  auto root = dav_stat_with_etag(client, {});
  if (root) return {};
  const Error& e = root.error();
  if (e.kind == kConnectionRefusedKind || e.kind == io_kind::kConnectionAborted ||
      e.kind == kTimedOutKind)
    return fail(e);
  if (e.kind == io_kind::kPermissionDenied && e.message.find("HTTP 403") == std::string::npos)
    return fail(e);
  return {};
}

Result<fs::FileBackendPtr> make_dav_backend(const fs::ConnectionPtr& connection) {
  return fs::FileBackendPtr(std::make_shared<DavBackend>(connection));
}

fs::BackendResolverPtr make_dav_resolver(DavProtocol::Options options) {
  auto protocol = std::make_shared<DavProtocol>(std::move(options));
  return std::make_shared<fs::PooledResolver>(
      protocol, [](const fs::ConnectionPtr& connection) { return make_dav_backend(connection); });
}

}  // namespace tw::dav
