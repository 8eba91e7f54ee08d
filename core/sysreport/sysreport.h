#pragma once
// The system report of the main window's "系統資訊" dialog: operating system, processor load per
// core, memory and swap, disks, network interfaces and the programs that use the most memory.
// Every call gathers a fresh snapshot from /proc, /sys and the mount table; nothing is kept from
// one call to the next and nothing leaves the computer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace tw::sysreport {

struct DiskInfo {
  std::string name;   // the volume label
  std::string mount;  // the mount point
  std::string fs;
  std::string kind;  // "HDD", "SSD" or "Unknown" (which the page hides)
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  bool removable = false;
};

inline auto record_fields(const DiskInfo*) {
  using D = DiskInfo;
  return record<D>("DiskInfo", field("name", &D::name), field("mount", &D::mount),
                   field("fs", &D::fs), field("kind", &D::kind), field("total", &D::total),
                   field("free", &D::free), field("removable", &D::removable));
}

struct NetInfo {
  std::string name;
  std::string mac;
  std::vector<std::string> ips;  // IPv4, dotted decimal
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
};

inline auto record_fields(const NetInfo*) {
  using N = NetInfo;
  return record<N>("NetInfo", field("name", &N::name), field("mac", &N::mac), field("ips", &N::ips),
                   field("rx", &N::rx), field("tx", &N::tx));
}

struct ProcGroup {
  std::string name;
  std::uint32_t pid = 0;  // the first process met with that name
  std::uint64_t memory = 0;
  std::uint32_t count = 0;
};

inline auto record_fields(const ProcGroup*) {
  using P = ProcGroup;
  return record<P>("ProcGroup", field("name", &P::name), field("pid", &P::pid),
                   field("memory", &P::memory), field("count", &P::count));
}

struct SysReport {
  std::string os = "Linux";
  std::string os_version;
  std::string kernel;
  std::string arch;
  std::string host;
  std::uint64_t boot_time = 0;
  std::uint64_t uptime = 0;
  std::string cpu_brand;
  std::string cpu_vendor;
  std::uint32_t cpu_physical = 0;
  std::uint32_t cpu_logical = 0;
  std::uint64_t cpu_mhz = 0;
  float cpu_usage = 0;
  std::vector<float> cores;
  std::uint64_t mem_total = 0;
  std::uint64_t mem_used = 0;
  std::uint64_t swap_total = 0;
  std::uint64_t swap_used = 0;
  std::vector<DiskInfo> disks;
  std::vector<NetInfo> nets;
  std::vector<ProcGroup> procs;
  std::uint32_t proc_total = 0;
};

inline auto record_fields(const SysReport*) {
  using R = SysReport;
  return record<R>("SysReport", field("os", &R::os), field("osVersion", &R::os_version),
                   field("kernel", &R::kernel), field("arch", &R::arch), field("host", &R::host),
                   field("bootTime", &R::boot_time), field("uptime", &R::uptime),
                   field("cpuBrand", &R::cpu_brand), field("cpuVendor", &R::cpu_vendor),
                   field("cpuPhysical", &R::cpu_physical), field("cpuLogical", &R::cpu_logical),
                   field("cpuMhz", &R::cpu_mhz), field("cpuUsage", &R::cpu_usage),
                   field("cores", &R::cores), field("memTotal", &R::mem_total),
                   field("memUsed", &R::mem_used), field("swapTotal", &R::swap_total),
                   field("swapUsed", &R::swap_used), field("disks", &R::disks),
                   field("nets", &R::nets), field("procs", &R::procs),
                   field("procTotal", &R::proc_total));
}

// Where the facts are read; the defaults are the running system, tests point them at fixtures.
struct Sources {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string os_release = "/etc/os-release";
  std::chrono::milliseconds cpu_window{260};
  std::function<std::vector<DiskInfo>()> disks;
  std::function<std::map<std::string, std::vector<std::string>>()> ipv4;
};

// Takes two processor samples `cpu_window` apart on the calling thread (a blocking worker).
SysReport gather_sys_report(const Sources& sources = {});

ojson sys_report_json(const SysReport& report);

// --- the readers of the /proc texts -----------------------------------------------------------

// Busy and total ticks of one "cpu" line of /proc/stat.
struct CpuTicks {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
// The overall line first, then one per processor in order.
std::vector<CpuTicks> parse_cpu_ticks(std::string_view stat);
// Percent busy between two samples; 0 when no time passed.
float cpu_load(const CpuTicks& before, const CpuTicks& after);

struct CpuInfo {
  std::string brand;
  std::string vendor;
  std::uint32_t logical = 0;
  std::uint32_t physical = 0;  // distinct (package, core) pairs; 0 when the text does not say
  std::uint64_t mhz = 0;
};
CpuInfo parse_cpuinfo(std::string_view text);

// "Key:   123 kB" lines, in bytes.
std::map<std::string, std::uint64_t> parse_meminfo(std::string_view text);

// PRETTY_NAME of os-release, unquoted; else NAME and VERSION; empty when neither is there.
std::string os_release_name(std::string_view text);

struct ProcessSample {
  std::uint32_t pid = 0;
  std::string name;
  std::uint64_t memory = 0;
};
// "Name:" and "VmRSS:" of a /proc/<pid>/status text; none without a name.
std::optional<ProcessSample> parse_process_status(std::uint32_t pid, std::string_view text);
// The kernel keeps a process's name (its status "Name:") to this many bytes.
inline constexpr std::size_t kCutNameLength = 15;
// The process's whole name when its status name may be cut: the last component of its first
// command-line argument (`cmdline`, NUL-separated), else of its program file (`exe`, the target
// of /proc/<pid>/exe), when that is longer and begins with the status name; else the status name.
std::string full_process_name(std::string_view status_name, std::string_view cmdline,
                              std::string_view exe);
// The groups by name, largest memory first, at most `keep`.
std::vector<ProcGroup> group_processes(const std::vector<ProcessSample>& processes,
                                       std::size_t keep = 8);

}  // namespace tw::sysreport
