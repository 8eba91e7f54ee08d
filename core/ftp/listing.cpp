/*
 * Fetches a folder's listing over a data connection and works out the status of a single item. A
 * listing goes from path segments to encoded bytes, then to an open data connection, then block by
 * block into lines that ftp_parse_list_line turns into entries or error items in one vector. The
 * FtpConnection is shared by all these steps: a transfer ended early marks it broken, while a
 * complete one must still go through ftp_finish_transfer. ftp_stat tries cheaper commands first
 * and lists the parent folder only when they cannot answer.
 */
#include "core/ftp/listing.h"

#include <fmt/format.h>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/ftp/data.h"

namespace tw::ftp {
namespace {

constexpr std::size_t kReadSize = 65536;

// Replies that refuse the command itself rather than the path. ftp_stat moves on to another method
// for these, whereas a reply such as 550 is final for MLST.
bool unknown_command(int code) { return code == 500 || code == 501 || code == 502 || code == 504; }

// FileTime counts 100-nanosecond ticks, so the nanoseconds since 1970 are divided by 100 and
// shifted by the tick count of the Unix epoch; one second adds 10,000,000.
FileTime wall_clock_file_time() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochTicks +
         std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

// Ends a transfer that is cut off: the data socket is shut, and the control connection, whose
// state is now uncertain, is not used again.
void cut(FtpConnection& c, FtpDataConnection& data) {
  data.stream.close();
  c.broken = true;
}

// MLSD carries the path itself. LIST does not, so CWD has to succeed first, and the connection's
// working directory stays changed afterwards.
Result<FtpDataConnection> open_listing(FtpConnection& c, const std::string& path) {
  if (c.features.mlst) return ftp_open_data(c, "MLSD", path);
  FtpReply cwd = TW_TRY(ftp_command(c, "CWD", path));
  if (cwd.code < 200 || cwd.code > 299) return fail(ftp_reply_error("CWD", cwd));
  auto data = ftp_open_data(c, "LIST", "-a");
  // A second LIST without "-a" is tried only if the first was refused on a connection that can
  // still be used; an invalid-input error is returned as it is.
  if (data || c.broken || data.error().kind == io_kind::kInvalidInput) return data;
  return ftp_open_data(c, "LIST", std::nullopt);
}

}  // namespace

// {"a", "b"} gives "/a/b"; no segments means the root.
std::string ftp_path_text(const std::vector<std::string>& segments) {
  if (segments.empty()) return "/";
  std::string out;
  for (const std::string& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

Result<std::string> ftp_path_bytes(const std::optional<std::string>& encoding,
                                   const std::vector<std::string>& segments) {
  return ftp_encode_name(encoding, ftp_path_text(segments));
}

Result<std::vector<FtpListItem>> ftp_list_folder(FtpConnection& c,
                                                 const std::vector<std::string>& segments,
                                                 const FtpListLimits& limits,
                                                 const CancelToken& cancel) {
  std::string path = TW_TRY(ftp_path_bytes(c.name_encoding, segments));
  FtpDataConnection data = TW_TRY(open_listing(c, path));
  // The clock starts once the data connection is open, so the time limit covers the transfer and
  // not the commands before it.
  const auto start = Clock::now();
  FtpListContext ctx;
  // The same flag made open_listing choose between MLSD and LIST, so the parser matches the format
  // the server was asked for.
  ctx.mlsd = c.features.mlst;
  ctx.now = wall_clock_file_time();
  ctx.name_encoding = c.name_encoding;
  std::vector<FtpListItem> items;
  std::vector<char> buffer(kReadSize);
  std::string pending;
  std::size_t total = 0, lines = 0;
  // Stopping at a limit is a successful result: the items read so far are returned with the error
  // as the last one. Callers that need a complete folder must look for that item.
  auto stop = [&](std::string text, std::string_view kind) {
    cut(c, data);
    items.emplace_back(Error(std::move(text), std::string(kind)));
    return items;
  };
  for (;;) {
    // Tested between reads only, so a read already waiting is not interrupted by this limit.
    if (Clock::now() - start > limits.time_limit)
      return stop("FTP 伺服器的清單在時限內沒有傳完,已停止", kTimedOut);
    if (cancel.cancelled()) {
      cut(c, data);
      return fail(cancelled_error());
    }
    auto n = ftp_data_read(data, buffer.data(), buffer.size(), c.io_timeout);
    if (!n) {
      cut(c, data);
      // A time-out leaves the connection broken but not lost; any other read error counts as the
      // server having gone. The cancel flag is tested next, so that a raised flag is reported as a
      // cancellation whatever error the read gave.
      if (n.error().kind != kTimedOut) c.lost = true;
      if (cancel.cancelled()) return fail(cancelled_error());
      return fail(n.error());
    }
    if (*n == 0) break;
    total += *n;
    // Tested before the block is appended, so no line that ends in the block crossing the limit is
    // parsed.
    if (total > limits.max_bytes)
      return stop(fmt::format("FTP 伺服器的清單超過 {} MB,已停止", limits.max_bytes / 1048576),
                  io_kind::kInvalidData);
    pending.append(buffer.data(), *n);
    std::size_t from = 0;
    // Each slice includes its line feed. With "ab\ncd" pending, "ab\n" is parsed, `from` becomes 3
    // and "cd" waits for the next block.
    for (std::size_t lf; (lf = pending.find('\n', from)) != std::string::npos; from = lf + 1) {
      ftp_parse_list_line(ctx, std::string_view(pending).substr(from, lf + 1 - from), items);
      if (++lines > limits.max_lines)
        return stop(fmt::format("FTP 伺服器的清單超過 {} 行,已停止", limits.max_lines),
                    io_kind::kInvalidData);
    }
    pending.erase(0, from);
    // What remains here has no line feed yet; the bound keeps an endless line from growing in
    // memory up to max_bytes.
    if (pending.size() > limits.max_line)
      return stop("FTP 伺服器的清單行過長,已停止", io_kind::kInvalidData);
  }
  // The last line may arrive without a line feed.
  if (!pending.empty()) ftp_parse_list_line(ctx, pending, items);
  // Unlike a limit, an unclean end discards all items, since nothing shows how much of the folder
  // is missing.
  if (!data.clean_end) {
    cut(c, data);
    return fail(Error("FTP 資料通道沒有正常結束(缺少 TLS close_notify),清單可能不完整,已停止",
                      std::string(io_kind::kInvalidData)));
  }
  data.stream.close();
  // The server's closing reply must be consumed before another command is sent. If it reports
  // failure, the items are dropped and the error is returned.
  TW_TRY(ftp_finish_transfer(c, std::move(data.completion)));
  return items;
}

Result<std::vector<FtpListItem>> ftp_list_with_cancel(FtpConnection& c,
                                                      const std::vector<std::string>& segments,
                                                      const FtpListLimits& limits,
                                                      const CancelToken& cancel) {
  // A flag that is already raised returns before anything is sent, so the connection stays usable.
  if (cancel.cancelled()) return fail(cancelled_error());
  c.cancel = cancel;
  c.stream.set_cancel(cancel);
  auto listed = ftp_list_folder(c, segments, limits, cancel);
  // Both tokens are replaced on success and failure alike, or a later command would be stopped by
  // this listing's flag. A listing that completed is returned even if the flag was raised
  // meanwhile.
  c.cancel = CancelToken();
  c.stream.set_cancel(CancelToken());
  if (!listed && cancel.cancelled()) {
    // Stopped mid-exchange: the connection is not used again, but the server did not go away.
    c.broken = true;
    // Undoes the mark ftp_list_folder sets when a read fails for a reason other than a time-out.
    c.lost = false;
    return fail(cancelled_error());
  }
  return listed;
}

// Lists the parent and compares decoded names exactly, including case. Error items are passed
// over.
Result<FtpStat> ftp_stat_by_listing(FtpConnection& c, const std::vector<std::string>& segments) {
  std::vector<std::string> parent(segments.begin(), segments.end() - (segments.empty() ? 0 : 1));
  auto items = TW_TRY(ftp_list_folder(c, parent, FtpListLimits{}));
  const std::string& last = segments.empty() ? std::string() : segments.back();
  for (const FtpListItem& item : items) {
    const auto* e = std::get_if<FtpListEntry>(&item);
    if (!e || e->name != last) continue;
    return FtpStat{e->is_dir, e->is_symlink, e->size, e->modified, e->hidden, 2, e->link_target};
  }
  return fail(Error("找不到:" + ftp_path_text(segments), std::string(io_kind::kNotFound)));
}

// The root is answered without asking the server. Otherwise MLST is tried, then CWD, then SIZE
// with MDTM, and last the parent's listing.
Result<FtpStat> ftp_stat(FtpConnection& c, const std::vector<std::string>& segments, bool follow) {
  if (segments.empty()) return FtpStat{true, false, 0, std::nullopt, false, 1};
  std::string path = TW_TRY(ftp_path_bytes(c.name_encoding, segments));
  bool hidden = segments.back().starts_with('.');
  std::optional<FtpStat> found;
  if (c.features.mlst) {
    FtpReply mlst = TW_TRY(ftp_command(c, "MLST", path));
    if (mlst.code >= 200 && mlst.code <= 299) {
      std::optional<FtpLineResult> facts;
      for (std::size_t i = 1; i < mlst.lines.size(); ++i) {
        if (mlst.lines[i].empty() || mlst.lines[i][0] != ' ') continue;
        facts = ftp_parse_facts(mlst.lines[i]);
        break;
      }
      if (!facts || (facts->kind != FtpLineResult::Kind::Entry &&
                     facts->kind != FtpLineResult::Kind::SizedEntry))
        return fail(Error("FTP 伺服器的 MLST 回應無法解讀", std::string(io_kind::kInvalidData)));
      FtpStat s;
      s.is_dir = facts->is_dir && !facts->is_symlink;
      s.is_symlink = facts->is_symlink;
      if (facts->kind == FtpLineResult::Kind::SizedEntry)
        s.size = facts->size;
      else if (s.is_dir)
        s.size = 0;
      s.modified = facts->modified;
      s.hidden = hidden;
      s.source = 0;
      found = s;
    } else if (!unknown_command(mlst.code)) {
      return fail(ftp_reply_error("MLST", mlst));
    }
  }
  // Reached when MLST is not offered or not understood. A successful CWD is the proof of a folder;
  // it also moves the working directory.
  if (!found) {
    FtpReply cwd = TW_TRY(ftp_command(c, "CWD", path));
    if (cwd.code >= 200 && cwd.code <= 299) {
      found = FtpStat{true, false, 0, std::nullopt, hidden, 1};
    } else {
      FtpReply size = TW_TRY(ftp_command(c, "SIZE", path));
      FtpReply mdtm = TW_TRY(ftp_command(c, "MDTM", path));
      FtpStat s;
      s.hidden = hidden;
      if (size.code == 213) {
        std::string text = ftp_reply_text(size);
        std::string_view digits = trim_white_space(text);
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        // The largest 64-bit value, 18446744073709551615, has 20 digits. The test in the loop
        // refuses larger numbers of that length before they can wrap.
        bool ok = !digits.empty() && digits.size() <= 20;
        std::uint64_t v = 0;
        for (char ch : digits) {
          if (ch < '0' || ch > '9' || v > (UINT64_MAX - unsigned(ch - '0')) / 10) {
            ok = false;
            break;
          }
          v = v * 10 + unsigned(ch - '0');
        }
        if (ok) s.size = v;
      }
      if (mdtm.code == 213) s.modified = ftp_mdtm_time(mdtm);
      // One usable answer is enough, and the other field stays empty. The parent is listed only
      // when the server knows neither command.
      if (s.size || s.modified) {
        found = s;
      } else if (unknown_command(size.code) && unknown_command(mdtm.code)) {
        return ftp_stat_by_listing(c, segments);
      } else if (size.code >= 500 && size.code <= 599) {
        return fail(ftp_reply_error("SIZE", size));
      } else {
        return fail(ftp_reply_error("MDTM", mdtm));
      }
    }
  }
  // A folder asked for without following links: the parent's listing tells a link to a folder.
  if (!follow && found->is_dir) {
    // If the listing fails or shows no link, the answer found earlier stands.
    auto listed = ftp_stat_by_listing(c, segments);
    if (listed && listed->is_symlink) return listed;
  }
  return *found;
}

}  // namespace tw::ftp
