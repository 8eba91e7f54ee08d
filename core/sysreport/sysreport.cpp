/*
 * Builds one snapshot of the machine from kernel text files and platform calls. The parsers work
 * on text already read and touch no files; gather_sys_report reads the sources, feeds the parsers
 * and fills the report. A file that cannot be read becomes empty text, which the parsers turn into
 * zeros, empty names or left-out entries, so gathering has no error result. CPU load needs two
 * readings of the same counters, so a call blocks its thread for the sampling window.
 */
#include "core/sysreport/sysreport.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/drives/drives.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"

namespace tw::sysreport {

namespace {

// /proc and /sys texts are small; a larger one is cut rather than read without end.
constexpr std::size_t kMaxText = 4 << 20;

// Gives empty text when the file cannot be opened, and what was read so far when a later read
// fails. The limit is tested before each read, so the text can exceed it by less than one buffer.
std::string read_text(const std::string& path, std::size_t limit = kMaxText) {
  auto f = platform::File::open_read(path);
  if (!f) return {};
  std::string text;
  char buf[16384];
  while (text.size() < limit) {
    auto n = f->read(buf);
    if (!n || *n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

// Enough of a command line for its first argument (a path is at most 4096 bytes).
constexpr std::size_t kMaxCmdline = 8192;

// Returns a view into the caller's text, so the result must not outlive it. Line ends are stripped
// at the back only.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Passes each line without its '\n'. Text ending in '\n' gives no extra empty line, but empty
// lines in between are passed: "a\n\nb" gives "a", "" and "b".
template <class F>
void each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The number at the start of `s` (blanks skipped); none when there is none.
std::optional<std::uint64_t> leading_number(std::string_view s) {
  s = trim(s);
  std::uint64_t v = 0;
  // Parsing stops at the first non-digit, so "2400.75" gives 2400. A sign, or a number too large
  // for 64 bits, gives none.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p == s.data()) return std::nullopt;
  return v;
}

// "key: value" split at the first ':'.
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
}

std::string unquote(std::string_view v) {
  v = trim(v);
  // The size test keeps a lone quote character from being taken as both the opening and the
  // closing one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Lists the interfaces that have an IPv4 address, sorted by name because the address map's order
// is not relied on. Counters that cannot be read are 0.
std::vector<NetInfo> read_nets(const Sources& src) {
  const auto ips = src.ipv4 ? src.ipv4() : platform::ipv4_addresses();
  std::vector<NetInfo> nets;
  for (const auto& [name, addresses] : ips) {
    if (addresses.empty()) continue;
    const std::string base = src.sys + "/class/net/" + name;
    NetInfo n;
    n.name = name;
    // The trimmed view points into a temporary string, so it is copied within the same statement.
    n.mac = std::string(trim(read_text(base + "/address")));
    n.ips = addresses;
    n.rx = leading_number(read_text(base + "/statistics/rx_bytes")).value_or(0);
    n.tx = leading_number(read_text(base + "/statistics/tx_bytes")).value_or(0);
    nets.push_back(std::move(n));
  }
  std::sort(nets.begin(), nets.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return nets;
}

std::vector<DiskInfo> system_disks() {
  std::vector<DiskInfo> disks;
  for (const auto& d : drives::list_drives()) {
    // The kind stays "Unknown" for network shares and for storage that does not tell whether it
    // rotates.
    DiskInfo di{d.label, d.path, d.fs, "Unknown", d.total, d.free, d.removable};
    // A network share has no disk kind, and asking it could wait on a dead server.
    if (d.kind != "network")
      if (auto rotating = platform::seek_penalty(d.path)) di.kind = *rotating ? "HDD" : "SSD";
    disks.push_back(std::move(di));
  }
  return disks;
}

}  // namespace

// Gives one entry per "cpu" line in file order; the caller relies on the first being the sum over
// all processors and the rest the single ones.
std::vector<CpuTicks> parse_cpu_ticks(std::string_view stat) {
  std::vector<CpuTicks> out;
  each_line(stat, [&](std::string_view line) {
    if (!line.starts_with("cpu")) return;
    auto rest = line.substr(line.find(' ') == std::string_view::npos ? line.size()
                                                                     : line.find(' '));
    // user nice system idle iowait irq softirq steal (guest time is already in user).
    std::uint64_t v[8] = {};
    // A line with fewer than eight numbers ends the loop early and leaves the remaining counters
    // at 0.
    for (int i = 0; i < 8; ++i) {
      rest = trim(rest);
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v[i]);
      if (ec != std::errc()) break;
      rest.remove_prefix(static_cast<std::size_t>(p - rest.data()));
    }
    CpuTicks t;
    for (auto x : v) t.total += x;
    // Idle and iowait count as not busy: "cpu 10 0 5 80 5 0 0 0" gives a total of 100 and 15 busy.
    t.busy = t.total - v[3] - v[4];
    out.push_back(t);
  });
  return out;
}

// The busy share of the ticks between two readings, in percent. From total 1000, busy 200 to total
// 1400, busy 300 it is 100 of 400, so 25.
float cpu_load(const CpuTicks& before, const CpuTicks& after) {
  // The counters are unsigned, so a step backwards would wrap to a huge difference; an unchanged
  // total would divide by zero.
  if (after.total <= before.total || after.busy < before.busy) return 0;
  const double busy = static_cast<double>(after.busy - before.busy);
  const double total = static_cast<double>(after.total - before.total);
  // If iowait falls between readings, busy can grow more than the total: 110 busy ticks against a
  // total of 100 are capped at 100.
  return static_cast<float>(std::min(100.0, busy * 100.0 / total));
}

CpuInfo parse_cpuinfo(std::string_view text) {
  CpuInfo info;
  std::set<std::pair<std::string, std::string>> cores;
  std::string package;
  bool first = true, core_ids = false;
  each_line(text, [&](std::string_view line) {
    auto kv = key_value(line);
    if (!kv) return;
    const auto& [key, value] = *kv;
    if (key == "processor") {
      // Turns false at the second processor entry, so brand, vendor and clock come from the first
      // one.
      if (info.logical > 0) first = false;
      ++info.logical;
      package.clear();
    } else if (key == "physical id") {
      package = value;
    } else if (key == "core id") {
      core_ids = true;
      // Threads of one core repeat the same pair and count once, while equal core numbers in
      // different packages stay apart. Two packages of 4 cores with 2 threads each give 16 logical
      // and 8 physical. The package must already be set, so its line has to come before this one
      // in the entry.
      cores.emplace(package, std::string(value));
    } else if (first && key == "model name") {
      info.brand = value;
    } else if (first && key == "vendor_id") {
      info.vendor = value;
    } else if (first && key == "cpu MHz") {
      info.mhz = leading_number(value).value_or(0);
    }
  });
  // Without any "core id" line the physical count is unknown and reported as 0.
  info.physical = core_ids ? static_cast<std::uint32_t>(cores.size()) : 0;
  return info;
}

std::map<std::string, std::uint64_t> parse_meminfo(std::string_view text) {
  std::map<std::string, std::uint64_t> out;
  each_line(text, [&](std::string_view line) {
    auto kv = key_value(line);
    if (!kv) return;
    auto n = leading_number(kv->second);
    if (!n) return;
    // Values in kB become bytes, so "16 kB" is stored as 16384; values without the unit, such as
    // page counts, are kept as they are.
    out[std::string(kv->first)] = kv->second.ends_with("kB") ? *n * 1024 : *n;
  });
  return out;
}

std::string os_release_name(std::string_view text) {
  std::map<std::string, std::string, std::less<>> vars;
  each_line(text, [&](std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with('#')) return;
    vars[std::string(trim(line.substr(0, eq)))] = unquote(line.substr(eq + 1));
  });
  if (auto it = vars.find("PRETTY_NAME"); it != vars.end() && !it->second.empty())
    return it->second;
  // Without a pretty name the two parts are joined by a blank, so NAME=Debian and VERSION="12"
  // give "Debian 12". Indexing the map adds an empty string for a missing key.
  std::string name = vars["NAME"];
  if (!vars["VERSION"].empty()) name += (name.empty() ? "" : " ") + vars["VERSION"];
  return name;
}

std::optional<ProcessSample> parse_process_status(std::uint32_t pid, std::string_view text) {
  ProcessSample s;
  s.pid = pid;
  bool named = false;
  each_line(text, [&](std::string_view line) {
    if (line.starts_with("Name:")) {
      s.name = trim(line.substr(5));
      named = true;
    } else if (line.starts_with("VmRSS:")) {
      // A process without this line, such as a kernel thread, keeps memory 0.
      s.memory = leading_number(line.substr(6)).value_or(0) * 1024;
    }
  });
  // Empty text has no name line, which is how the caller learns that the process is gone.
  if (!named) return std::nullopt;
  return s;
}

// Restores a name the kernel cut short, trying the first command-line argument and then the
// program file. A candidate is taken if it is longer and starts with the cut name, so an
// interpreter's path or a rewritten command line does not replace the name.
std::string full_process_name(std::string_view status_name, std::string_view cmdline,
                              std::string_view exe) {
  if (status_name.size() != kCutNameLength) return std::string(status_name);
  // Without a '/' rfind gives npos, and adding 1 wraps to 0, so the whole text is kept.
  const auto last = [](std::string_view path) { return path.substr(path.rfind('/') + 1); };
  constexpr std::string_view kDeleted = " (deleted)";  // a program file replaced meanwhile
  if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
  for (const std::string_view whole : {last(cmdline.substr(0, cmdline.find('\0'))), last(exe)})
    if (whole.size() > status_name.size() && whole.starts_with(status_name))
      return std::string(whole);
  return std::string(status_name);
}

// Sums memory and counts processes by name, then keeps the largest groups. Samples a 30, b 50, a
// 40 give a with 70 and count 2, then b with 50. A group carries the pid of its first sample.
std::vector<ProcGroup> group_processes(const std::vector<ProcessSample>& processes,
                                       std::size_t keep) {
  std::vector<ProcGroup> groups;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& p : processes) {
    // The map holds indexes, not pointers, because the vector moves its elements as it grows.
    auto [it, added] = at.try_emplace(p.name, groups.size());
    if (added) groups.push_back({p.name, p.pid, 0, 0});
    auto& g = groups[it->second];
    g.memory += p.memory;
    g.count += 1;
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const ProcGroup& a, const ProcGroup& b) { return a.memory > b.memory; });
  if (groups.size() > keep) groups.resize(keep);
  return groups;
}

SysReport gather_sys_report(const Sources& src) {
  SysReport r;
  const auto before = parse_cpu_ticks(read_text(src.proc + "/stat"));
  std::this_thread::sleep_for(src.cpu_window);
  const std::string stat = read_text(src.proc + "/stat");
  const auto after = parse_cpu_ticks(stat);
  // If the number of processors changed between the readings, entries could not be paired by
  // index, so the load fields are left unset.
  if (!before.empty() && before.size() == after.size()) {
    r.cpu_usage = cpu_load(before[0], after[0]);
    for (std::size_t i = 1; i < after.size(); ++i) r.cores.push_back(cpu_load(before[i], after[i]));
  }
  each_line(stat, [&](std::string_view line) {
    if (line.starts_with("btime ")) r.boot_time = leading_number(line.substr(6)).value_or(0);
  });
  r.uptime = leading_number(read_text(src.proc + "/uptime")).value_or(0);

  r.os_version = os_release_name(read_text(src.os_release));
  const auto names = platform::kernel_names();
  r.kernel = names.release;
  r.arch = names.machine;
  r.host = platform::host_name();

  const CpuInfo cpu = parse_cpuinfo(read_text(src.proc + "/cpuinfo"));
  r.cpu_brand = cpu.brand;
  r.cpu_vendor = cpu.vendor;
  r.cpu_physical = cpu.physical;
  r.cpu_logical = cpu.logical;
  r.cpu_mhz = cpu.mhz;

  auto mem = parse_meminfo(read_text(src.proc + "/meminfo"));
  r.mem_total = mem["MemTotal"];
  // Capping at the total keeps the unsigned subtraction from wrapping. A missing "MemAvailable"
  // reads as 0, so all memory then counts as used.
  r.mem_used = r.mem_total - std::min(r.mem_total, mem["MemAvailable"]);
  r.swap_total = mem["SwapTotal"];
  r.swap_used = r.swap_total - std::min(r.swap_total, mem["SwapFree"]);

  r.disks = src.disks ? src.disks() : system_disks();
  std::sort(r.disks.begin(), r.disks.end(), [](auto& a, auto& b) { return a.mount < b.mount; });
  r.nets = read_nets(src);

  std::vector<std::uint32_t> pids;
  if (auto dir = platform::DirStream::open(src.proc)) {
    while (auto next = dir->next()) {
      if (!*next) continue;
      const std::string& name = (*next)->name;
      std::uint32_t pid = 0;
      auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      // The whole name must be a number: "self" fails to parse, and "12a" stops before its end.
      if (ec == std::errc() && p == name.data() + name.size()) pids.push_back(pid);
    }
  }
  // Ascending order makes each group's pid its lowest one and, with the stable sort, settles equal
  // memory the same way each time.
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessSample> samples;
  for (auto pid : pids) {
    const std::string dir = src.proc + "/" + std::to_string(pid);
    // A process that ended between the listing and the read is left out.
    auto s = parse_process_status(pid, read_text(dir + "/status"));
    if (!s) continue;
    // The extra reads are made just for names of the cut length; shorter ones are already
    // complete.
    if (s->name.size() == kCutNameLength) {
      const auto exe = platform::read_link(dir + "/exe");
      s->name = full_process_name(s->name, read_text(dir + "/cmdline", kMaxCmdline),
                                  exe ? *exe : std::string());
    }
    samples.push_back(std::move(*s));
  }
  // Counted before grouping, so it includes processes whose group is dropped from the list.
  r.proc_total = static_cast<std::uint32_t>(samples.size());
  r.procs = group_processes(samples);
  return r;
}

ojson sys_report_json(const SysReport& r) { return record_json(r); }

}  // namespace tw::sysreport
