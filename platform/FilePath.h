// Path texts into file operations. A path text is what the system's narrow calls take: on
// Windows the ANSI code page (the ...A functions; 1251 on a Russian system), on Linux the bytes
// as they stand. MinGW's std::filesystem reads a narrow text as Latin-1, which loses every
// Russian folder name, so a path text reaches std::filesystem only through FilePath().
#pragma once

#include <filesystem>
#include <string>

namespace orlimbex {

// The path a path text names.
std::filesystem::path FilePath(const std::string& pathText);
// A path as path text. Where the ANSI code page lacks one of its characters, Windows gives the
// path's short (8.3) form, which has none; empty when the path has no short form either (it
// does not exist, or its volume keeps no short names), so that no file is ever looked for
// under a name with "?" in it.
std::string PathText(const std::filesystem::path& path);
// A path typed by a person (a program argument, UTF-8) as path text; empty as PathText.
std::string PathTextFromUtf8(const std::string& utf8);
// A path text as UTF-8, to show it.
std::string Utf8FromPathText(const std::string& pathText);

}  // namespace orlimbex
