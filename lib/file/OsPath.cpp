/*
 * Maps engine paths onto POSIX paths and finds files without regard to ASCII case. ToOsPath turns
 * backslashes into slashes. ResolveOsPath then walks the path one component at a time and replaces
 * each component that does not exist with the first directory entry that matches it ignoring case.
 * FindFiles lists a directory's regular files that match a mask, sorted. OsFileExists uses
 * FindFiles when the base name holds wildcards and ResolveOsPath otherwise.
 */
#include "lib/file/OsPath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/AsciiCase.h"

namespace ficha {

namespace {

// Uses lstat, so a symbolic link counts as present even when its target is missing.
bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The first entry of dir equal to name ignoring case, in directory order;
// empty when none.
std::string FindEntryIgnoringCase(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (EqualIgnoringAsciiCase(entry, name)) {
      found = std::string(entry);
      break;
    }
  }
  closedir(d);
  return found;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ToOsPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string ResolveOsPath(std::string_view path) {
  std::string os = ToOsPath(path);
  // A path that exists as written returns at once, so only missing names pay for the directory
  // scans.
  if (os.empty() || PathExists(os)) return os;
  // Walk the components, keeping the longest prefix known to exist.
  std::string out;
  size_t pos = 0;
  if (os[0] == '/') {
    out = "/";
    pos = 1;
  }
  // Once a component has no match, the rest are appended as written without scanning, because no
  // directory exists below it. For "data/Tab.DAT" with "Data/tab.dat" on disk, "data" resolves to
  // "Data" and "Tab.DAT" to "tab.dat".
  bool exists = true;  // whether out names an existing directory so far
  // The <= lets a trailing slash produce one last, empty component, which is skipped.
  while (pos <= os.size()) {
    size_t slash = os.find('/', pos);
    size_t end = slash == std::string::npos ? os.size() : slash;
    std::string_view comp(os.data() + pos, end - pos);
    std::string dir = out;
    if (!comp.empty()) {
      std::string candidate = out + std::string(comp);
      // "." and ".." are kept as written and never looked up.
      if (exists && comp != "." && comp != ".." && !PathExists(candidate)) {
        std::string match = FindEntryIgnoringCase(dir, comp);
        if (!match.empty()) {
          candidate = out + match;
        } else {
          exists = false;
        }
      }
      out = candidate;
    }
    if (slash == std::string::npos) break;
    if (out.empty() || out.back() != '/') out.push_back('/');
    pos = slash + 1;
  }
  return out;
}

std::string_view BaseName(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool HasWildcards(std::string_view path) {
  return BaseName(path).find_first_of("*?") != std::string_view::npos;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.*" accepts every name, including names without a dot.
  if (pattern == "*.*") return true;
  // Iterative matcher with one backtrack point for the last "*".
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the last star and where the name stood, so that a later mismatch lets the star
      // take one more character. For "a*c" against "abc", 'c' misses 'b', so the star takes "b"
      // and 'c' then matches.
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> FindFiles(std::string_view pattern) {
  std::string os = ToOsPath(pattern);
  size_t cut = os.find_last_of('/');
  std::string dir = cut == std::string::npos ? std::string() : os.substr(0, cut + 1);
  std::string mask = cut == std::string::npos ? os : os.substr(cut + 1);
  std::vector<std::string> names;
  // A pattern that ends in a slash has no mask and finds nothing.
  if (mask.empty()) return names;
  std::string resolved_dir = dir.empty() ? std::string() : ResolveOsPath(dir);
  if (!resolved_dir.empty() && resolved_dir.back() != '/') resolved_dir.push_back('/');
  DIR* d = opendir(resolved_dir.empty() ? "." : resolved_dir.c_str());
  if (d == nullptr) return names;
  bool wild = mask.find_first_of("*?") != std::string::npos;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    bool match = wild ? WildcardMatch(mask, entry) : EqualIgnoringAsciiCase(mask, entry);
    // stat follows links, so directories are left out, and so are links to them.
    if (match && IsRegularFile(resolved_dir + std::string(entry))) names.emplace_back(entry);
  }
  closedir(d);
  // The sort makes the result independent of directory order.
  std::sort(names.begin(), names.end());
  return names;
}

bool OsPathIsFile(const std::string& os_path) { return IsRegularFile(os_path); }

bool OsFileExists(std::string_view path) {
  // Only wildcards in the base name count; the directory part is resolved inside FindFiles.
  if (HasWildcards(path)) return !FindFiles(path).empty();
  return IsRegularFile(ResolveOsPath(path));
}

}  // namespace ficha
