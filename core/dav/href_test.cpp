/*
 * Checks how an href is judged against a listed folder and how a URL is reduced to its origin.
 * Each answer is flattened to one string, so a single table can cover the folder itself, a child
 * and the reason of a refusal.
 */
#include "core/dav/href.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::dav {
namespace {

// "self", "child:<name>" or "refused:<reason>".
std::string seen(const HrefTarget& t) {
  if (std::holds_alternative<HrefItself>(t)) return "self";
  if (auto* c = std::get_if<HrefChild>(&t)) return "child:" + c->name;
  // Only the refused alternative is left here; std::get would throw on another one.
  return "refused:" + std::get<HrefRefused>(t).reason;
}

TEST(DavHref, ResolvesInsideTheListedFolderAndRefusesTheRest) {
  const DavOrigin origin{"http", "127.0.0.1", 8080};
  const std::vector<std::string> folder = {"Docs", "\xC3\xBC"};  // /Docs/ü
  const std::string refused_path = "refused:" + std::string(kHrefBadPathText);
  struct Case {
    const char* href;
    std::string expected;
  };
  // The count of decoded segments decides between the folder, a child and outside.
  // "/Docs//%C3%BC/a%20b.txt" drops its empty segment and leaves three against the folder's two,
  // so the third is the child; "/Docs" has one and ".../x/y" four, both outside. "%4" is refused
  // because an escape needs two digits after the percent sign.
  const std::vector<Case> cases = {
      {"/Docs/%C3%BC/", "self"},
      {" /docs/%c3%bc ", "self"},  // the folder matches in any letter case
      {"/Docs//%C3%BC/a%20b.txt", "child:a b.txt"},
      {"/DOCS/%C3%9C/Name", "child:Name"},
      {"http://127.0.0.1:8080/Docs/%C3%BC/x", "child:x"},
      {"HTTP://127.0.0.1:8080/Docs/%C3%BC", "self"},
      {"/Docs/%C3%BC/a%2Fb", "child:a/b"},  // left for the listing's unsafe-name check
      {"http://127.0.0.1:8081/Docs/%C3%BC/x", "refused:" + std::string(kHrefOtherHostText)},
      {"https://127.0.0.1:8080/Docs/%C3%BC/x", "refused:" + std::string(kHrefOtherHostText)},
      {"http://evil.example/Docs/%C3%BC/x", "refused:" + std::string(kHrefOtherHostText)},
      {"http://u:p@127.0.0.1:8080/Docs/%C3%BC/x", "refused:" + std::string(kHrefAccountText)},
      {"http://127.0.0.1:99999/x", "refused:" + std::string(kHrefFormatText)},
      {"//evil.example/Docs/%C3%BC/x", "refused:" + std::string(kHrefNotAbsoluteText)},
      {"x", "refused:" + std::string(kHrefNotAbsoluteText)},
      {"/Docs/%C3%BC/../../etc", refused_path},
      {"/Docs/%C3%BC/%2E%2E", refused_path},
      {"/Docs/%C3%BC/./x", refused_path},
      {"/Docs/%C3%BC/a%00b", refused_path},
      {"/Docs/%C3%BC/%FF", refused_path},
      {"/Docs/%C3%BC/%4", refused_path},
      {"/Docs/%C3%BC/x?y", refused_path},
      {"/Docs/%C3%BC/x/y", "refused:" + std::string(kHrefOutsideText)},
      {"/Docs", "refused:" + std::string(kHrefOutsideText)},
      {"/Other/x", "refused:" + std::string(kHrefOutsideText)},
  };
  // This overload moves the name into HrefChild; the one with a name parameter leaves it empty,
  // and `seen` would print a bare "child:".
  for (const auto& c : cases)
    EXPECT_EQ(seen(dav_resolve_href(c.href, origin, folder)), c.expected) << c.href;
}

TEST(DavHref, OriginsTakeTheDefaultPortAndLowerCase) {
  // No port is written, so 443 comes from the scheme.
  EXPECT_EQ(dav_origin_of("https://Example.ORG/x"), (DavOrigin{"https", "example.org", 443}));
  // An IPv6 host keeps its brackets in the origin, so both sides of a comparison must carry them.
  EXPECT_EQ(dav_origin_of("http://[::1]:81/"), (DavOrigin{"http", "[::1]", 81}));
  EXPECT_EQ(dav_origin_of("http://a b/"), std::nullopt);
  EXPECT_EQ(dav_origin_of("not a url"), std::nullopt);
}

}  // namespace
}  // namespace tw::dav
