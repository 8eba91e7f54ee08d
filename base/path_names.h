#pragma once
// The names of path text with '/' between them (local paths, the inner path of an archive,
// the path part of a server address). Nothing here touches the file system.

#include <string_view>

namespace tw {

// The last name of a path, closing '/' ignored: "b" for "/a/b" and "/a/b/", "a" for "a", and
// "" for "/" (the root has no name).
std::string_view last_name(std::string_view path);

// The folder holding `path`, closing '/' ignored: "/a" for "/a/b" and "/a//b/", "/" for "/a"
// and "/", "." for a name without any '/'.
std::string_view parent_of(std::string_view path);

// Whether two path texts name the same place: both absolute or both not, and the same names
// once empty names and "." are left out ("/a//b/" and "/a/./b" are "/a/b"). ".." is a name like
// any other, since what it stands for depends on links.
bool same_path(std::string_view a, std::string_view b);

}  // namespace tw
