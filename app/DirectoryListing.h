// The utility's own file handling: listing a directory by a pattern,
// deleting a listed file and reading a text file. Paths use "\" or "/";
// names resolve without regard to case, as everywhere in the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ficha {

// The names (no directory part) of the ordinary files matching pattern
// ("DIR\*.DAT"), without regard to case; directories, other special files
// and hidden files (names starting with ".") are left out. A missing
// directory gives none.
std::vector<std::string> ListFiles(std::string_view pattern);

// Whether a file of DADOS named like a table's data file belongs to the
// system's other programs (RC16*, RC32*, LOG-*, RBK-*, with case) and is no
// table of the utility's.
bool IsOtherProgramsDataFile(const std::string& name);

// Deletes the file; false when it could not be deleted.
bool DeleteFile(std::string_view path);

// The whole content of a text file. The file is opened for reading shared
// with other readers: a file that another program holds exclusively, or
// that cannot be opened or read, raises Exception "Cannot open file
// "<path>". <reason>" (the path as the system names it).
std::string ReadTextFile(std::string_view path);

}  // namespace ficha
