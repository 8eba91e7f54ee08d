/*
 * Checks the URL parser and its address helpers through their public functions alone. Fixed tables
 * pair an input with its exact serialisation or its exact fault message, so a reworded fault
 * breaks a test too. A generated corpus is then parsed both here and by Node's URL class, and the
 * two answers are compared entry by entry. That last test passes its data through JSON files in a
 * temporary directory and needs a Node binary on the machine.
 */
#include "core/url/url.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::url {
namespace {

TEST(UrlParse, NormalisesAsTheStandardDoes) {
  // In "0x7f.1" the last number fills all the bytes left over: 127, then 1 spread over three
  // bytes, gives 127.0.0.1. "0177" is octal for 127, and 4294967295 is the largest 32-bit address.
  // In "1:0:0:2:0:0:0:3" the run of three zeros is compressed, not the run of two. Literals are
  // split after "\xbc" because a hex escape would otherwise swallow the "c" that follows.
  struct Case {
    std::string input, href;
  } cases[] = {
      {"  HTTPS://Example.COM:443/a/./b/../c/  ", "https://example.com/a/c/"},
      {"https://b\xc3\xbc"
       "cher.example",
       "https://xn--bcher-kva.example/"},
      {"https://fa\xc3\x9f.de/", "https://xn--fa-hia.de/"},  // non-transitional
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://4294967295", "https://255.255.255.255/"},
      {"https://[0:0:0:0:0:ffff:102:304]/", "https://[::ffff:102:304]/"},
      {"https://[::FFFF:1.2.3.4]", "https://[::ffff:102:304]/"},
      {"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]/"},
      {"https:\\\\h\\a\\..\\b", "https://h/b"},
      {"https:h", "https://h/"},
      {"https://h/%2e%2E/x/%2e", "https://h/x/"},
      {"https://h/a b?c d'#e `f", "https://h/a%20b?c%20d%27#e%20%60f"},
      {"https://u:p@h/", "https://u:p@h/"},
      {"https://h:/", "https://h/"},
      {"https://ex%41mple.com", "https://example.com/"},
      {"https://h\t\n/x", "https://h/x"},
  };
  for (const auto& c : cases) {
    const auto got = parse(c.input);
    // Ends the test on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.input << ": " << got.error().message;
    EXPECT_EQ(got->href(), c.href) << c.input;
  }
  // 8443 is not the default of https, so the port stays set; the query and fragment come back
  // without their "?" and "#".
  const auto parts = parse("https://Host:8443/p?q#f").value();
  EXPECT_EQ(parts.host, "host");
  EXPECT_EQ(parts.port, 8443);
  EXPECT_EQ(parts.path, "/p");
  EXPECT_EQ(parts.query, "q");
  EXPECT_EQ(parts.fragment, "f");
}

TEST(UrlParse, RefusesWithTheFault) {
  struct Case {
    std::string input, fault;
  } cases[] = {
      {"https://h:65536/", "port out of range"},
      {"https://h:8a/", "invalid port"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://[::1.2.3.04]/", "invalid IPv6 address"},
      {"https://1.256.3.4/", "invalid IPv4 address"},
      {"https://4294967296/", "invalid IPv4 address"},
      {"https://09.1/", "invalid IPv4 address"},
      {"https://a%2Fb/", "forbidden host code point"},
      {"https://a b/", "forbidden host code point"},
      {"https://u@/", "missing host"},
      {"https:///", "missing host"},
      {"mailto:x@y", "unsupported scheme"},
      {"example.com", "missing scheme"},
      {"https://\xe2\x80\x8d.com/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    const auto got = parse(c.input);
    // The message calls href() on the result, which is sound because it is evaluated only when the
    // assertion fails, that is when a URL is present.
    ASSERT_FALSE(got) << c.input << " gave " << got->href();
    EXPECT_EQ(got.error().message, c.fault) << c.input;
  }
}

TEST(UrlAddresses, StrictForms) {
  // The first number lands in the highest byte: 10 becomes 0x0A and the final 1 the lowest byte.
  EXPECT_EQ(parse_dotted_quad("10.0.0.1"), 0x0A000001u);
  // Short, octal and hex forms that a URL host may use are refused here, as is a trailing dot.
  for (std::string_view bad : {"10.0.0", "10.0.0.01", "1.2.3.4.", "256.0.0.0", "0x1.2.3.4", ""})
    EXPECT_EQ(parse_dotted_quad(bad), std::nullopt) << bad;
  // The zero written out after "::" joins the compressed run, so it vanishes from the output.
  EXPECT_EQ(serialize_ipv6(parse_ipv6("2001:DB8::0:1").value()), "2001:db8::1");
  // A zone suffix is not part of the address notation.
  EXPECT_EQ(parse_ipv6("fe80::1%eth0"), std::nullopt);
}

// The front end's toolchain parses URLs by the same standard: both must agree on every input.
TEST(UrlParse, AgreesWithNodeOnAGeneratedCorpus) {
  // Valid and refused hosts are mixed on purpose, since both parsers must also agree on what to
  // reject. "1.256" is valid and means 1.0.1.0. "[1:2::3:4:5:6:7]" has "::" standing for a single
  // zero, which is written out again as "0".
  const std::vector<std::string> hosts = {"example.com",
                                          "EXAMPLE.com",
                                          "b\xc3\xbc"
                                          "cher.de",
                                          "xn--bcher-kva.de",
                                          "fa\xc3\x9f.de",
                                          "\xef\xbd\x85\xef\xbd\x98.com",
                                          "\xe2\x98\x83.net",
                                          "0x7f.1",
                                          "127.1",
                                          "0177.0.0.1",
                                          "1.2.3",
                                          "4294967295",
                                          "4294967296",
                                          "0x100000000",
                                          "1.256",
                                          "256.1.1.1",
                                          "1.2.3.4.",
                                          "09.1",
                                          "0x.1",
                                          "0x",
                                          "1..2",
                                          "a..b",
                                          "example.com.",
                                          "-a.com",
                                          "a-.com",
                                          "ab--c.com",
                                          "a_b.com",
                                          "ex%41mple.com",
                                          "%zz.com",
                                          "a%2Fb",
                                          "a%00b",
                                          "xn--",
                                          "xn--a.com",
                                          "[::1]",
                                          "[0:0:0:0:0:0:0:1]",
                                          "[::ffff:192.168.0.1]",
                                          "[2001:db8::1:0:0:1]",
                                          "[1:2:3:4:5:6:7:8]",
                                          "[1:2:3:4:5:6:7:8:9]",
                                          "[::1.2.3.04]",
                                          "[::1.2.3]",
                                          "[FEC0::AB]",
                                          "[1::]",
                                          "[::]",
                                          "[:1]",
                                          "[1:2::3:4:5:6:7]",
                                          "[0:0:1:0:0:0:0:1]",
                                          "\xd9\x85\xd8\xab\xd8\xa7\xd9\x84.test",
                                          "a\xe2\x80\x8c"
                                          "b.com",
                                          "1.0x10.3",
                                          "0.0.0.0",
                                          "[::127.0.0.1]",
                                          "LOCALHOST",
                                          "192.168.010.1",
                                          "999999999999",
                                          "1.2.3.0x"};
  const std::vector<std::string> ports = {"",       ":",      ":443", ":80", ":0443",
                                          ":65535", ":65536", ":8a",  ":0"};
  const std::vector<std::string> paths = {
      "",   "/",  "/a/./b/../c", "/..", "/%2e%2E/x",  "/a b", "/\xc3\xbc", "\\a\\b", "/a?b c'#d e`",
      "?q", "#f", "/x/..",       "/./", "/a%2fb/%zz", "/{}|^"};
  std::vector<std::string> inputs;
  // Each host meets each port, while the paths run over just three hosts: a name, an IPv6 literal
  // and a short IPv4 form.
  for (const auto& h : hosts)
    for (const auto& p : ports) inputs.push_back("https://" + h + p + "/");
  for (const auto& h : {std::string("example.com"), std::string("[::1]"), std::string("1.2")})
    for (const auto& p : paths) inputs.push_back("https://" + h + p);
  // Port 21 is the default of ftp alone, so it is dropped there and kept for the other schemes.
  for (const std::string scheme : {"https:", "HTTPS://", "http://", "https:\\\\", "https:///",
                                   " \thttps://", "wss://", "ftp://"})
    inputs.push_back(scheme + "u:p@Example.com:21/a");

  tw::testing::TempDir dir;
  // JSON escaping carries quotes, tabs and backslashes to Node intact.
  ojson list = ojson::array();
  for (const auto& s : inputs) list.push_back(s);
  tw::testing::write_text(dir / "in.json", to_json_text(list));
  // With "-e" there is no script path, so process.argv[1] is the first extra argument. A refused
  // URL becomes null instead of being left out, which keeps each answer at the index of its input.
  const std::string script =
      "const fs=require('fs');const a=JSON.parse(fs.readFileSync(process.argv[1],'utf8'));"
      "fs.writeFileSync(process.argv[2],JSON.stringify(a.map(s=>{try{return new "
      "URL(s).href}catch(e){return null}})));";
  tw::testing::Child node("/usr/bin/node", {"-e", script, dir / "in.json", dir / "out.json"},
                          tw::testing::environment_with({}));
  // A missing exit status counts as -1 and fails the test; waiting first also means the answers
  // are read only after Node has finished writing them.
  ASSERT_EQ(node.wait(std::chrono::seconds(60)).value_or(-1), 0) << node.output();
  const auto answers = parse_json(tw::testing::read_text(dir / "out.json")).value();
  // The loop below indexes the answers by input, so the counts must match.
  ASSERT_EQ(answers.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto ours = parse(inputs[i]);
    // Null demands a refusal here too. Otherwise a refusal of ours turns into a "fault: ..." text,
    // which never equals an href, so the mismatch is reported without dereferencing an empty
    // result.
    if (answers[i].is_null())
      EXPECT_FALSE(ours) << inputs[i] << " gave " << ours->href();
    else
      EXPECT_EQ(ours ? ours->href() : "fault: " + ours.error().message,
                answers[i].get<std::string>())
          << inputs[i];
  }
}

}  // namespace
}  // namespace tw::url
