/*
 * Checks the values that the /proc text readers, the gathered report and its JSON must produce.
 * The reader tests pass literal texts and compare the parsed values. The report tests run
 * gather_sys_report twice: on a fixture tree built in a temporary folder, where exact values are
 * known, and on the running machine, where only bounds can be asserted. The JSON checks fix the
 * key order and the way numbers are written.
 */
#include "core/sysreport/sysreport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::sysreport {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;

TEST(ProcTexts, CpuLoadsFromTwoSamples) {
  // The columns are running tick counters, the fourth being idle time. Between the two samples the
  // overall line gains 100 + 100 busy and 100 idle ticks, so the load is 200 of 300, about 66.7
  // percent.
  const auto before = parse_cpu_ticks(
      "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 50 0 50 350 50 0 0 0\ncpu1 50 0 50 350 50 0 0 "
      "0\nintr 1 2 3\n");
  const auto after = parse_cpu_ticks(
      "cpu  200 0 200 800 100 0 0 0 0 0\ncpu0 150 0 150 350 50 0 0 0\ncpu1 50 0 50 450 50 0 0 "
      "0\n");
  // One overall entry plus cpu0 and cpu1; the "intr" line must not become a fourth.
  ASSERT_EQ(before.size(), 3u);
  EXPECT_FLOAT_EQ(cpu_load(before[0], after[0]), 200.0f * 100 / 300);
  // cpu0 gains 200 ticks, none of them idle, and cpu1 gains 100 that are all idle, which gives the
  // two ends of the range.
  EXPECT_FLOAT_EQ(cpu_load(before[1], after[1]), 100.0f);
  EXPECT_FLOAT_EQ(cpu_load(before[2], after[2]), 0.0f);
  EXPECT_FLOAT_EQ(cpu_load(after[0], after[0]), 0.0f);  // no time passed
}

TEST(ProcTexts, ProcessorMemoryAndSystemNames) {
  // The four processors name only two different (physical id, core id) pairs, (0, 0) and (0, 1),
  // so physical is 2 while logical is 4. The differing vendor in the second block checks that the
  // first one is kept, and the space after the model name checks trimming.
  const std::string two_cores_four_threads =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Example CPU @ 2.40GHz \ncpu "
      "MHz\t\t: 2400.123\nphysical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 1\nvendor_id\t: Other\nphysical id\t: 0\ncore id\t\t: 1\n\n"
      "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 3\nphysical id\t: 0\ncore id\t\t: 1\n";
  const CpuInfo cpu = parse_cpuinfo(two_cores_four_threads);
  EXPECT_EQ(cpu.brand, "Example CPU @ 2.40GHz");
  EXPECT_EQ(cpu.vendor, "GenuineIntel");
  EXPECT_EQ(cpu.logical, 4u);
  EXPECT_EQ(cpu.physical, 2u);
  EXPECT_EQ(cpu.mhz, 2400u);
  // Processors that do not say which core they are (many ARM boards): unknown, shown as "?".
  EXPECT_EQ(parse_cpuinfo("processor : 0\nBogoMIPS : 50\n\nprocessor : 1\n").physical, 0u);

  // Only a value with the kB unit is scaled: 1000 kB becomes 1000 * 1024 = 1024000 bytes, while
  // HugePages_Total is a plain count and stays 3.
  auto mem = parse_meminfo("MemTotal:  1000 kB\nMemAvailable:  250 kB\nHugePages_Total: 3\n");
  EXPECT_EQ(mem["MemTotal"], 1024000u);
  EXPECT_EQ(mem["HugePages_Total"], 3u);

  // PRETTY_NAME wins even though NAME comes earlier in the text.
  EXPECT_EQ(os_release_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                            "(bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  // Without PRETTY_NAME the two values are joined by a space, and single quotes are stripped as
  // double ones are.
  EXPECT_EQ(os_release_name("NAME=Arch\nVERSION='rolling'\n"), "Arch rolling");
  EXPECT_EQ(os_release_name(""), "");
}

TEST(ProcTexts, ProcessesGroupedByNameLargestFirst) {
  std::vector<ProcessSample> samples;
  // Sample i has pid 100 + i and i bytes, so p19 would lead if the second p3 below did not add 100
  // bytes.
  for (std::uint32_t i = 0; i < 20; ++i) samples.push_back({100 + i, "p" + std::to_string(i), i});
  samples.push_back({500, "p3", 100});
  const auto groups = group_processes(samples);
  // The 21 samples form 20 groups, which the default `keep` cuts to 8.
  ASSERT_EQ(groups.size(), 8u);
  EXPECT_EQ(groups[0].name, "p3");
  // The pid stays that of the first p3, 100 + 3, and is not replaced by 500. The equal number on
  // the next line is a sum of memory, 3 + 100.
  EXPECT_EQ(groups[0].pid, 103u);
  EXPECT_EQ(groups[0].memory, 103u);
  EXPECT_EQ(groups[0].count, 2u);
  EXPECT_EQ(groups[1].name, "p19");

  // The name keeps its inner space, so it has to be read to the end of the line and not to the
  // next blank.
  auto s = parse_process_status(7, "Name:\tmy prog\nUmask:\t0022\nVmRSS:\t    2048 kB\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "my prog");
  EXPECT_EQ(s->memory, 2048u * 1024);
  EXPECT_EQ(parse_process_status(8, "Name:\tkthreadd\n")->memory, 0u);  // kernel threads
  EXPECT_FALSE(parse_process_status(9, ""));
}

TEST(ProcTexts, NamesCutByTheKernelAreReadWhole) {
  using namespace std::string_literals;
  // `cmdline` is a std::string built from "s" literals because the arguments are separated by NUL
  // bytes; a plain C string would end at the first one. Every status name except "short" is
  // exactly 15 bytes long, the length at which a name may have been cut.
  const struct {
    const char* status;
    std::string cmdline, exe, name;
  } cases[] = {
      {"gnome-shell-cal", "/usr/libexec/gnome-shell-calendar-server\0--flag\0"s, "",
       "gnome-shell-calendar-server"},
      // The first argument rewritten by the program: its file names it.
      {"long-running-da", "worker: busy\0"s, "/opt/x/long-running-daemon-name (deleted)",
       "long-running-daemon-name"},
      {"kworker/u16:3-e", "", "", "kworker/u16:3-e"},  // a kernel thread has neither
      // Neither begins with the name: a process that named itself keeps its name.
      {"renamed-by-prct", "/usr/bin/python3\0x\0"s, "/usr/bin/python3.11", "renamed-by-prct"},
      {"short", "/usr/bin/short-but-longer-path\0"s, "", "short"},  // never cut
  };
  for (const auto& c : cases) EXPECT_EQ(full_process_name(c.status, c.cmdline, c.exe), c.name);
}

TEST(SysReport, GathersAFixtureMachine) {
  TempDir dir;
  const std::string proc = dir / "proc", sys = dir / "sys";
  std::filesystem::create_directories(proc);
  write_text(proc + "/stat", "cpu  1 0 1 8 0 0 0 0\ncpu0 1 0 1 8 0 0 0 0\nbtime 1700000000\n");
  write_text(proc + "/uptime", "12345.67 9999.00\n");
  write_text(proc + "/cpuinfo", "processor : 0\nmodel name : Fixture\n");
  write_text(proc + "/meminfo",
             "MemTotal: 8 kB\nMemAvailable: 2 kB\nSwapTotal: 4 kB\nSwapFree: 4 kB\n");
  // The pids are created out of order, and "same" belongs to both 4 and 12, so the report has to
  // merge two processes and still name pid 4.
  for (int pid : {30, 4, 12}) {
    std::filesystem::create_directories(proc + "/" + std::to_string(pid));
    write_text(proc + "/" + std::to_string(pid) + "/status",
               "Name:\t" + std::string(pid == 30 ? "other" : "same") + "\nVmRSS:\t1 kB\n");
  }
  // A program whose name the kernel cuts at 15 characters.
  std::filesystem::create_directories(proc + "/55");
  write_text(proc + "/55/status", "Name:\tgnome-shell-cal\nVmRSS:\t3 kB\n");
  // The explicit length of 41 covers the 40 characters of the path and its closing NUL, which the
  // constructor without a length would drop.
  write_text(proc + "/55/cmdline", std::string("/usr/libexec/gnome-shell-calendar-server\0", 41));
  // A folder whose name is not a number is no process and must stay out of proc_total.
  std::filesystem::create_directories(proc + "/self");
  std::filesystem::create_directories(sys + "/class/net/eth0/statistics");
  write_text(sys + "/class/net/eth0/address", "aa:bb:cc:dd:ee:ff\n");
  write_text(sys + "/class/net/eth0/statistics/rx_bytes", "1000\n");
  write_text(sys + "/class/net/eth0/statistics/tx_bytes", "2000\n");

  Sources src;
  src.proc = proc;
  src.sys = sys;
  // This file is never written, so the report has to cope with a missing os-release and leave
  // os_version empty.
  src.os_release = dir / "os-release";
  // No wait is needed, since both samples read the same unchanging stat file.
  src.cpu_window = std::chrono::milliseconds(0);
  // /home is handed over first but /boot is expected first in the report, so the order of the
  // source must not simply be passed on.
  src.disks = [] {
    return std::vector<DiskInfo>{{"", "/home", "ext4", "SSD", 10, 5, false},
                                 {"BOOT", "/boot", "vfat", "Unknown", 2, 1, true}};
  };
  // v6only has no IPv4 address and must be left out, which leaves eth0 and wlan0. Only eth0 has a
  // folder under the fixture's /sys.
  src.ipv4 = [] {
    return std::map<std::string, std::vector<std::string>>{{"wlan0", {"10.0.0.2"}},
                                                           {"eth0", {"192.168.1.5"}},
                                                           {"v6only", {}}};
  };
  const SysReport r = gather_sys_report(src);
  EXPECT_EQ(r.os, "Linux");
  EXPECT_EQ(r.os_version, "");
  EXPECT_EQ(r.boot_time, 1700000000u);
  EXPECT_EQ(r.uptime, 12345u);
  EXPECT_EQ(r.cpu_brand, "Fixture");
  EXPECT_EQ(r.cpu_logical, 1u);
  EXPECT_EQ(r.cpu_physical, 0u);
  EXPECT_EQ(r.cores.size(), 1u);
  EXPECT_EQ(r.mem_total, 8192u);
  // Used memory is total minus available: 8 kB - 2 kB = 6144 bytes. Swap is total minus free, here
  // 4 kB - 4 kB = 0.
  EXPECT_EQ(r.mem_used, 6144u);
  EXPECT_EQ(r.swap_used, 0u);
  ASSERT_EQ(r.disks.size(), 2u);
  EXPECT_EQ(r.disks[0].mount, "/boot");
  ASSERT_EQ(r.nets.size(), 2u);
  EXPECT_EQ(r.nets[0].name, "eth0");
  EXPECT_EQ(r.nets[0].mac, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(r.nets[0].rx, 1000u);
  EXPECT_EQ(r.nets[1].mac, "");  // no such interface under /sys: empty, not a failure
  // Pids 4, 12, 30 and 55 count one by one here, while `procs` below holds three groups because
  // two of them share a name.
  EXPECT_EQ(r.proc_total, 4u);
  ASSERT_EQ(r.procs.size(), 3u);
  // The groups hold 3 kB, 2 kB (two processes of 1 kB) and 1 kB, so the program with the restored
  // long name leads.
  EXPECT_EQ(r.procs[0].name, "gnome-shell-calendar-server");
  EXPECT_EQ(r.procs[1].name, "same");
  EXPECT_EQ(r.procs[1].pid, 4u);
  EXPECT_EQ(r.procs[1].count, 2u);

  const ojson j = sys_report_json(r);
  // Keys are collected by iterating, because looking them up one at a time would not notice a
  // changed order.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "os", "osVersion", "kernel", "arch", "host", "bootTime", "uptime",
                      "cpuBrand", "cpuVendor", "cpuPhysical", "cpuLogical", "cpuMhz", "cpuUsage",
                      "cores", "memTotal", "memUsed", "swapTotal", "swapUsed", "disks", "nets",
                      "procs", "procTotal"}));
  EXPECT_EQ(j["disks"][0].begin().key(), "name");
  EXPECT_EQ(j["nets"][0]["ips"], ojson::array({"192.168.1.5"}));
  EXPECT_EQ(j["procs"][0].begin().key(), "name");
}

TEST(SysReport, TheRunningMachineAnswers) {
  // Only the sampling window is changed, so the paths keep their defaults and the real /proc and
  // /sys are read.
  Sources src;
  src.cpu_window = std::chrono::milliseconds(20);
  const SysReport r = gather_sys_report(src);
  EXPECT_GT(r.cpu_logical, 0u);
  EXPECT_FALSE(r.cores.empty());
  EXPECT_GT(r.mem_total, 0u);
  EXPECT_GT(r.proc_total, 0u);
  EXPECT_LE(r.procs.size(), 8u);
  EXPECT_FALSE(r.arch.empty());
}

}  // namespace
}  // namespace tw::sysreport

namespace tw::sysreport {
namespace {

// The report's text exactly as the page reads it: keys in order, every list of records, and the
// processor loads written as the floats they are.
TEST(SysReport, TheJsonText) {
  // `os` is not set, so the "Linux" in the expected text comes from the member's default. The
  // nested records are filled by position, so a field added or moved in DiskInfo, NetInfo or
  // ProcGroup shifts these values.
  const SysReport r{.os_version = "Debian GNU/Linux 12",
                    .kernel = "6.1.0",
                    .arch = "x86_64",
                    .host = "desk",
                    .boot_time = 1700000000,
                    .uptime = 12345,
                    .cpu_brand = "Fixture",
                    .cpu_vendor = "GenuineIntel",
                    .cpu_physical = 2,
                    .cpu_logical = 4,
                    .cpu_mhz = 2400,
                    .cpu_usage = 12.5f,
                    .cores = {100.0f, 33.333332f},
                    .mem_total = 8192,
                    .mem_used = 6144,
                    .swap_total = 0,
                    .swap_used = 0,
                    .disks = {{"BOOT", "/boot", "vfat", "Unknown", 2, 1, true}},
                    .nets = {{"eth0", "aa:bb:cc:dd:ee:ff", {"192.168.1.5", "10.0.0.2"}, 1000, 20}},
                    .procs = {{"same", 4, 3072, 2}},
                    .proc_total = 4};
  // The loads are floats widened to double when written, so 33.333332f appears as
  // 33.33333206176758, and a whole number keeps its ".0".
  EXPECT_EQ(to_json_text(sys_report_json(r)),
            R"({"os":"Linux","osVersion":"Debian GNU/Linux 12","kernel":"6.1.0","arch":"x86_64",)"
            R"("host":"desk","bootTime":1700000000,"uptime":12345,"cpuBrand":"Fixture",)"
            R"("cpuVendor":"GenuineIntel","cpuPhysical":2,"cpuLogical":4,"cpuMhz":2400,)"
            R"("cpuUsage":12.5,"cores":[100.0,33.33333206176758],"memTotal":8192,"memUsed":6144,)"
            R"("swapTotal":0,"swapUsed":0,"disks":[{"name":"BOOT","mount":"/boot","fs":"vfat",)"
            R"("kind":"Unknown","total":2,"free":1,"removable":true}],"nets":[{"name":"eth0",)"
            R"("mac":"aa:bb:cc:dd:ee:ff","ips":["192.168.1.5","10.0.0.2"],"rx":1000,"tx":20}],)"
            R"("procs":[{"name":"same","pid":4,"memory":3072,"count":2}],"procTotal":4})");
}

}  // namespace
}  // namespace tw::sysreport
