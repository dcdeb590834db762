/*
 * Compares, trims and splits table and directory names: any byte at or below space counts as blank
 * at either end, and letters compare without ASCII case; CursorTableName drops any path and a
 * ".DAT" ending.
 */
#include "engine/session/TableNames.h"

#include "common/AsciiCase.h"

namespace ficha {

namespace {

// The unsigned cast keeps bytes above 127 from counting as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return EqualIgnoringAsciiCase(a, b);
}

std::string_view TrimName(std::string_view name) {
  while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  return name;
}

bool SameName(std::string_view a, std::string_view b) {
  return EqualIgnoringCase(TrimName(a), TrimName(b));
}

bool SameDirectory(std::string_view a, std::string_view b) {
  a = TrimName(a);
  b = TrimName(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Both slashes map to backslash, so "C:/Data" matches "c:\DATA".
    char x = a[i] == '/' ? '\\' : AsciiLower(a[i]);
    char y = b[i] == '/' ? '\\' : AsciiLower(b[i]);
    if (x != y) return false;
  }
  return true;
}

bool IsMemoryDatabaseName(std::string_view name) { return SameName(name, "Memory"); }

bool HasDataExtension(std::string_view name) {
  name = TrimName(name);
  return name.size() >= 4 && EqualIgnoringCase(name.substr(name.size() - 4), ".DAT");
}

std::string CursorTableName(std::string_view name) {
  name = TrimName(name);
  // Example: " C:\db\Orders.Dat " trims, cuts after the last backslash and loses ".Dat", giving
  // "Orders".
  size_t cut = name.find_last_of("\\/:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (HasDataExtension(name)) name.remove_suffix(4);
  return std::string(name);
}

}  // namespace ficha
