#include "app/gate/gate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tw::app::gate {
namespace {

const std::string kRefused(kRefusedText);
const std::string kSameSftp(kSameSftpText);
const std::string kSameGroup(kSameGroupText);

std::string check(std::string_view command, const json& args) {
  auto r = gate_check_command(gate_rules(), command, args);
  return r ? std::string("pass") : r.error().message;
}

TEST(GatePathKind, Kinds) {
  struct Case {
    std::string_view path;
    std::optional<GateKind> kind;
  };
  const Case cases[] = {
      {"/home/a", GateKind::Local},
      {"/", GateKind::Local},
      {"C:\\", GateKind::Local},
      {"\\\\server\\share", GateKind::Local},
      {"notes.txt", GateKind::Local},  // kind only; the relative check refuses it
      {"\\\\server\\share\\a.zip>x", GateKind::Archive},  // alike: refused at the end
      {"/home/a/x.zip>/d", GateKind::Archive},
      {"/home/a/x.zip>", GateKind::Archive},
      {"sftp://u@host/d", GateKind::Sftp},
      {"SFTP://host", GateKind::Sftp},
      {"ftp://host/", GateKind::Ftp},
      {"ftps://host/", GateKind::Ftps},
      {"dav://host/", GateKind::Dav},
      // The scheme comes first: an archive on a server is the server's kind.
      {"davs://host/x>y", GateKind::Davs},
      {"sftp://h/a.zip>x", GateKind::Sftp},
      {"ftp://h/a.zip>/d>/e", GateKind::Ftp},
      {" ftps://h/a.7z>", GateKind::Ftps},
      {"sftp://h>x", std::nullopt},  // the whole text must parse: "h>x" is no host
      {"sftp://u:pw@h/a.zip>x", std::nullopt},
      {"sftp://u:pw@host/", std::nullopt},  // no parse, no kind
      {"sftp://", std::nullopt},
      {"search:foo", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"http://host/", std::nullopt},
      {"/a/http://b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gate_path_kind(fs::Place::parse(c.path)), c.kind) << c.path;
}

TEST(GateCollectPaths, ArgumentPaths) {
  json args = json::parse(R"({"sources": ["/a", "/b"], "inputs": [{"path": "/c"}, {"path": "/d"}],
      "request": {"dest": "/e", "none": null}, "n": 1, "empty": []})");
  struct Case {
    std::string_view arg_path;
    bool optional;
    std::vector<std::string_view> want;  // empty with refused = true means refusal
    bool refused = false;
  };
  const Case cases[] = {
      {"sources.*", false, {"/a", "/b"}},
      {"inputs.*.path", false, {"/c", "/d"}},
      {"request.dest", false, {"/e"}},
      {"empty.*", false, {}},
      {"missing", true, {}},
      {"missing", false, {}, true},
      {"request.none", true, {}},
      {"request.none", false, {}, true},
      {"n", true, {}, true},             // present but no string: refused even when optional
      {"request.*", true, {}, true},     // "*" over an object
      {"sources", false, {}, true},      // an array where a string must stand
      {"sources.*.x", false, {}, true},  // every element must fully match
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> out;
    auto r = gate_collect_paths(args, c.arg_path, c.optional, out);
    if (c.refused) {
      ASSERT_FALSE(r) << c.arg_path;
      EXPECT_EQ(r.error().message, kRefused);
    } else {
      ASSERT_TRUE(r) << c.arg_path;
      EXPECT_EQ(out, c.want) << c.arg_path;
    }
  }
}

TEST(GateCheckCommand, EdgeCases) {
  struct Case {
    std::string_view command;
    const char* args;
    std::string want;
  };
  const Case cases[] = {
      // list_dir: "view" takes every kind except none.
      {"list_dir", R"({"path": "search:foo"})", kRefused},
      {"list_dir", R"({"path": "/"})", "pass"},
      {"list_dir", R"({"path": ""})", kRefused},
      {"list_dir", R"({"path": "   "})", kRefused},
      {"list_dir", R"({"path": "/a.zip>/x"})", "pass"},
      {"list_dir", R"({"path": "dav://h/x"})", "pass"},
      {"list_dir", R"({"path": 5})", kRefused},
      {"list_dir", R"({})", kRefused},
      {"list_dir", R"({"path": null})", kRefused},
      {"list_dir", R"(null)", kRefused},
      {"list_dir", R"(["/"])", kRefused},
      // run_copy: "physicalTransfer", with its server-side variant.
      {"run_copy", R"({"sources": ["/a"], "dest": "sftp://u@h/d"})", "pass"},
      {"run_copy", R"({"sources": ["/a.zip>/x"], "dest": "/d"})", kRefused},
      {"run_copy", R"({"sources": ["sftp://h/a"], "dest": "/x.zip>/"})", kRefused},
      {"run_copy", R"({"sources": ["/a"], "dest": "/x.zip>/"})", "pass"},
      {"run_copy", R"({"sources": ["sftp://h/a", "/b"], "dest": "/d"})", kSameGroup},
      {"run_copy", R"({"sources": ["sftp://u@h/a", "sftp://v@h/b"], "dest": "/d"})", kSameGroup},
      // UNC names nothing on this machine, in either spelling.
      {"run_copy", R"({"sources": ["/a", "//srv/s/b"], "dest": "/d"})", kRefused},
      {"run_copy", R"({"sources": ["/a", "\\\\srv\\s\\b"], "dest": "/d"})", kRefused},
      // The back end counts local and archive paths as one place.
      {"queue_add", R"({"sources": ["/a", "/x.zip>/c"], "dest": "/d"})", "pass"},
      {"queue_add", R"({"sources": ["/x.zip>/c"], "dest": "sftp://h/d"})", kRefused},
      {"run_copy", R"({"sources": [], "dest": "/d"})", "pass"},
      {"run_copy", R"({"sources": ["/a"]})", kRefused},
      {"run_copy",
       R"({"serverCopy": true, "sources": ["sftp://u@host/a"], "dest": "sftp://u@host:22/b"})",
       "pass"},
      {"run_copy",
       R"({"serverCopy": true, "sources": ["sftp://u@host/a", "sftp://u@host/c"],
           "dest": "sftp://u@host/b"})",
       kSameSftp},
      {"run_copy",
       R"({"serverCopy": true, "sources": ["sftp://u@host/a"], "dest": "sftp://u@other/b"})",
       kSameSftp},
      {"run_copy",
       R"({"serverCopy": true, "sources": ["sftp://u@host/a"], "dest": "sftp://u@host:2222/b"})",
       kSameSftp},
      {"run_copy", R"({"serverCopy": true, "sources": ["sftp://host/a"], "dest": "/b"})", kRefused},
      {"run_copy", R"({"serverCopy": false, "sources": ["sftp://h/a"], "dest": "sftp://o/b"})",
       "pass"},
      {"run_copy", R"({"serverCopy": "true", "sources": ["sftp://h/a"], "dest": "sftp://o/b"})",
       "pass"},
      // run_search: the root and the optional onlyFiles list.
      {"run_search", R"({"query": {"root": "/home"}})", "pass"},
      {"run_search", R"({"query": {"root": "sftp://h/x", "onlyFiles": null}})", "pass"},
      {"run_search", R"({"query": {"root": "ftp://h/x"}})", kRefused},
      {"run_search", R"({"query": {"root": "/home", "onlyFiles": 3}})", kRefused},
      {"run_search", R"({"query": {"root": "/home", "onlyFiles": ["/a", 3]}})", kRefused},
      {"run_search", R"({"query": {"root": "/home", "onlyFiles": ["/home/a"]}})", "pass"},
      // run_delete: an empty list has nothing to check; a missing one is refused.
      {"run_delete", R"({"targets": []})", "pass"},
      {"run_delete", R"({})", kRefused},
      {"run_delete", R"({"targets": ["/a.zip>/x", "/a.zip>/y"]})", "pass"},
      // stat_entries: local and SFTP items (a search's hits on a server are listed through it).
      {"stat_entries", R"({"paths": ["/a", "sftp://h/b"]})", "pass"},
      {"stat_entries", R"({"paths": ["/a", "ftp://h/b"]})", kRefused},
      {"stat_entries", R"({"paths": ["/a.zip>/x"]})", kRefused},
      {"stat_entries", R"({"paths": ["/a", "/b"]})", "pass"},
      // run_sftp_tar: "directory" is required, the request's paths optional.
      {"run_sftp_tar", R"(null)", kRefused},
      {"run_sftp_tar", R"({"directory": "sftp://u@h/d"})", "pass"},
      {"run_sftp_tar",
       R"({"directory": "sftp://u@h/d", "request": {"sources": ["sftp://u@h/d/a"],
           "dest": "sftp://u@h/d/b"}})",
       "pass"},
      {"run_sftp_tar",
       R"({"directory": "sftp://u@h/d", "request": {"source": "sftp://u@h/d/a",
           "dest": "sftp://u@h2/d/b"}})",
       kSameSftp},
      {"rename_preview", R"({"inputs": [{"path": "/a"}, {"path": "sftp://h/b"}]})", kRefused},
      {"run_extract", R"({"archive": "/a.zip", "dest": "/out"})", "pass"},
      {"run_extract", R"({"archive": "/a.zip", "dest": "sftp://h/out"})", kRefused},
      {"temp_extract", R"({"virtualPath": "/a.zip>/x"})", "pass"},
      {"temp_extract", R"({"virtualPath": "/a.zip"})", kRefused},
      // A command the table does not gate passes untouched.
      {"cancel_list", R"({"panel": 5})", "pass"},
      {"no_such_command", R"(null)", "pass"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.command, json::parse(c.args)), c.want) << c.command << " " << c.args;
}

// A text with a server's scheme is a place on that server, '>' or not: the rules for archives do
// not let an archive on a server through, and the gate answers with its own refusal before any
// command sees it.
TEST(GateCheckCommand, TheSchemeComesBeforeTheArchiveMark) {
  struct Case {
    std::string_view command;
    const char* args;
    std::string want;
  };
  const Case cases[] = {
      {"temp_extract", R"({"virtualPath": "sftp://h/a.zip>x"})", kRefused},
      {"archive_view_fetch", R"({"virtualPath": "dav://h/a.zip>/d/x"})", kRefused},
      {"archive_edit_open", R"({"virtualPath": "davs://h/a.zip>/x"})", kRefused},
      {"run_archive_edit", R"({"path": "ftps://h/a.7z>/x", "op": "mkdir", "name": "n"})", kRefused},
      // An archive held on a server is tested and extracted to this machine through its backend.
      {"run_archive_test", R"({"path": "sftp://h/a.zip>"})", "pass"},
      {"run_extract", R"({"archive": "sftp://h/a.zip>x", "dest": "/out"})", "pass"},
      {"run_extract", R"({"archive": "sftp://h/a.zip", "dest": "sftp://h/out"})", kRefused},
      {"run_delete", R"({"targets": ["ftp://h/a.zip>/x"]})", "pass"},  // "filesInArchive": ftp
      // Out of it to another place on a server, as from any server folder.
      {"run_copy", R"({"sources": ["sftp://h/a.zip>x"], "dest": "sftp://h/d"})", "pass"},
      {"run_copy", R"({"sources": ["sftp://h/a.zip>x"], "dest": "/d"})", "pass"},
      {"list_dir", R"({"path": "sftp://h/a.zip>x"})", "pass"},
      {"list_dir", R"({"path": "sftp://h>x"})", kRefused},  // "h>x" is no host
      {"list_dir", R"({"path": "sftp://nas:0/a.zip>x"})", kRefused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.command, json::parse(c.args)), c.want) << c.command << " " << c.args;
}

TEST(GateCheckCommand, RefusesPathsTheSeamCannotResolve) {
  const char* refused[] = {
      R"({"path": "notes.txt"})",     R"({"path": "./a"})",      R"({"path": "../etc/passwd"})",
      R"({"path": "C:/Temp/"})",      R"({"path": "x.zip>/a"})", R"({"path": "~/a"})",
      R"({"path": "//server/share"})", R"({"path": "\\\\server\\share"})",
      R"({"path": "//server/share/a.zip>/d"})",
  };
  for (const char* args : refused)
    EXPECT_EQ(check("list_dir", json::parse(args)), kRefused) << args;
  EXPECT_EQ(check("run_copy", json::parse(R"({"sources": ["/a"], "dest": "rel"})")), kRefused);
  EXPECT_EQ(check("run_copy", json::parse(R"({"sources": ["/a"], "dest": "//srv/s"})")), kRefused);
  // A name may end in a space; white space before the first '/' makes no absolute path.
  EXPECT_EQ(check("list_dir", json::parse(R"({"path": "/home/a "})")), "pass");
  EXPECT_EQ(check("list_dir", json::parse(R"({"path": "  /home/a"})")), kRefused);
  EXPECT_EQ(check("list_dir", json::parse(R"({"path": "/a/x.zip>/d"})")), "pass");
  // The name of an open remote view reaches the viewer's readers, and nothing else.
  struct Case {
    std::string command;
    std::string path;
    bool passes;
  };
  const Case views[] = {
      {"view_text", "twstream-0123456789abcdef.txt", true},
      {"checked_open", "twstream-0123456789abcdef.mp4", true},
      {"read_text", "twstream-0123456789abcdef.md", true},
      {"view_rows", "twstream-", true},
      {"view_text", "twstream-../../etc/passwd", true},  // a name to look up, never a path
      {"view_text", "twstreamx", false},
      {"view_text", "twstream-\xff", false},
      {"list_dir", "twstream-0123456789abcdef", false},
      {"run_delete", "twstream-0123456789abcdef", false},
  };
  for (const auto& c : views) {
    const json args = c.command == "run_delete" ? json{{"targets", json::array({c.path})}}
                                                : json{{"path", c.path}};
    EXPECT_EQ(check(c.command, args) == "pass", c.passes) << c.command << " " << c.path;
  }
}

// The gate and the location seam read every spelling alike: what the seam resolves (local,
// archive-inner, remote) passes a rule that allows every kind; what it refuses, the gate does.
TEST(GateCheckCommand, ClassifiesAsTheSeamDoes) {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/testdata/paths/locations.json");
  std::stringstream text;
  text << in.rdbuf();
  const json rows = json::parse(text.str());
  ASSERT_FALSE(rows.empty());
  for (const json& row : rows) {
    ASSERT_EQ(row["fn"], "classify_path") << row.dump();
    const std::string kind = row["expected"]["kind"];
    const bool resolvable = kind == "Local" || kind == "Archive" || kind == "Remote";
    EXPECT_EQ(check("list_dir", {{"path", row["input"]}}), resolvable ? "pass" : kRefused)
        << row["input"];
  }
}

TEST(GateCheckCommand, NonObjectArgumentsPassOnlyWhenEveryPathIsOptional) {
  auto rules = load_gate_rules(R"({"rules": {"any": {"sources": ["local"]}}, "ipc": {
      "all_optional": {"rule": "any", "sources": ["a", "b.*"], "optional": ["a", "b.*"]},
      "one_required": {"rule": "any", "sources": ["a", "b.*"], "optional": ["b.*"]}}})");
  ASSERT_TRUE(rules);
  for (const char* args : {"null", "[]", "[\"/x\"]", "5"}) {
    EXPECT_TRUE(gate_check_command(*rules, "all_optional", json::parse(args))) << args;
    EXPECT_FALSE(gate_check_command(*rules, "one_required", json::parse(args))) << args;
  }
}

TEST(GateRuleEval, DestinationOnlyAndEmptyLists) {
  auto rules = load_gate_rules(R"({"rules": {
      "none": {"sources": []},
      "toLocal": {"sources": ["local"], "destinations": ["local"]},
      "nowhere": {"sources": ["local"], "destinations": []}}, "ipc": {}})");
  ASSERT_TRUE(rules);
  const fs::Place one[] = {fs::Place::parse("/a")};
  const fs::Place local = fs::Place::parse("/d"), remote = fs::Place::parse("sftp://h/d");
  EXPECT_FALSE(gate_rule_eval(*rules->rule("none"), one, nullptr));
  EXPECT_TRUE(gate_rule_eval(*rules->rule("none"), {}, nullptr));
  EXPECT_TRUE(gate_rule_eval(*rules->rule("toLocal"), {}, &local));
  EXPECT_FALSE(gate_rule_eval(*rules->rule("toLocal"), {}, &remote));
  EXPECT_FALSE(
      gate_rule_eval(*rules->rule("nowhere"), one, &local));  // an empty list allows nothing
}

TEST(SftpChecks, RequireSftpPath) {
  EXPECT_EQ(require_sftp_path(gate_rules(), fs::Place::parse("/home")).error().message,
            kSftpOnlyText);
  EXPECT_EQ(require_sftp_path(gate_rules(), fs::Place::parse("ftp://h/x")).error().message,
            kSftpOnlyText);
  auto url = require_sftp_path(gate_rules(), fs::Place::parse("sftp://u@H/x"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "h");
}

TEST(SftpChecks, PairConnection) {
  int lookups = 0;
  ProfileFinder find = [&](const vpath::RemoteKey& key) -> Result<std::optional<json>> {
    ++lookups;
    if (key.host == "broken") return fail("讀取設定失敗");
    if (key.host == "saved" && key.user == "u" && key.port == 22)
      return std::optional<json>(json{{"name", "p"}});
    return std::optional<json>();
  };
  auto msg = [&](std::string_view s, std::string_view d) {
    auto r = sftp_pair_connection(gate_rules(), find, fs::Place::parse(s), fs::Place::parse(d));
    return r ? std::string("pass") : r.error().message;
  };
  const std::string kServerCopy(kServerCopyText);
  EXPECT_EQ(msg("sftp://u@saved/a", "sftp://u@saved:22/b"), "pass");
  EXPECT_EQ(msg("sftp://saved/a", "sftp://saved/b"), kServerCopy);  // no user
  EXPECT_EQ(msg("sftp://u@saved/a", "sftp://v@saved/b"), kServerCopy);
  EXPECT_EQ(msg("sftp://u@saved/a", "sftp://u@saved:2222/b"), kServerCopy);
  EXPECT_EQ(msg("sftp://u@other/a", "sftp://u@other/b"), kServerCopy);  // no saved profile
  EXPECT_EQ(msg("sftp://u@broken/a", "sftp://u@broken/b"), "讀取設定失敗");
  EXPECT_EQ(msg("/a", "sftp://u@saved/b"), std::string(kSftpOnlyText));
  auto pair = sftp_pair_connection(gate_rules(), find, fs::Place::parse("sftp://u@saved/a"),
                                   fs::Place::parse("sftp://u@saved/b"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->profile["name"], "p");
  EXPECT_EQ(pair->destination.segments, std::vector<std::string>{"b"});
}

TEST(SftpChecks, ToolTargets) {
  const std::string kCount(kToolCountText), kFolder(kToolFolderText);
  auto msg = [](std::string_view dir, std::vector<std::string> items) {
    auto r = sftp_tool_targets(gate_rules(), fs::Place::parse(dir), items);
    return r ? std::string("pass") : r.error().message;
  };
  EXPECT_EQ(msg("sftp://u@h/d", {"sftp://u@h/d/a", "sftp://u@h/d/b"}), "pass");
  EXPECT_EQ(msg("sftp://u@h/d", {}), kCount);
  EXPECT_EQ(msg("sftp://u@h/d", std::vector<std::string>(65, "sftp://u@h/d/a")), kCount);
  EXPECT_EQ(msg("sftp://u@h/d", {"sftp://u@h/d/a", "sftp://u@h/d/a"}), kFolder);  // repeated
  EXPECT_EQ(msg("sftp://u@h/d", {"sftp://u@h/d/a", "sftp://u@h/d/./a"}), kFolder);
  EXPECT_EQ(msg("sftp://u@h/d", {"sftp://u@h/d/sub/a"}), kFolder);
  EXPECT_EQ(msg("sftp://u@h/d", {"sftp://u@h/d"}), kFolder);
  EXPECT_EQ(msg("sftp://u@h/", {"sftp://u@h/"}), kFolder);  // the server root
  EXPECT_EQ(msg("sftp://u@h/d", {"sftp://v@h/d/a"}), kFolder);
  EXPECT_EQ(msg("sftp://u@h/d", {"sftp://u@h:2222/d/a"}), kFolder);
  EXPECT_EQ(msg("sftp://u@h/d", {"sftp://u:pw@h/d/a"}), kFolder);
  EXPECT_EQ(msg("ftp://u@h/d", {"ftp://u@h/d/a"}), std::string(kSftpOnlyText));
  auto targets = sftp_tool_targets(gate_rules(), fs::Place::parse("sftp://u@h/"),
                                   std::vector<std::string>{"sftp://u@h/a"});
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->items.size(), 1u);
}

}  // namespace
}  // namespace tw::app::gate
