/*
 * Turns a TRunSummary into a JSON document built by hand and writes it to disk. Json escapes one
 * UTF-8 string, Text converts Windows-1252 text first, and List and Objects build arrays;
 * SummaryJson joins the fields in a fixed order with fixed indentation. WriteSummaryFile writes
 * the whole text to a sibling temporary file and renames it over the target, so a reader finds
 * either the old file or the complete new one.
 */
#include "app/RunSummary.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/EngineError.h"
#include "lib/lang/Cp1252.h"

namespace ficha {
namespace {

// text (UTF-8) as a JSON string.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Text(const std::string& cp1252) { return Json(Cp1252ToUtf8(cp1252)); }

// cp1252 chooses whether items are converted from Windows-1252 first: steps are passed as they
// are, while table names, file names and INI lines are converted.
std::string List(const std::vector<std::string>& items, bool cp1252) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", " : "") + (cp1252 ? Text(items[i]) : Json(items[i]));
  }
  return out + "]";
}

// The items as a JSON array of objects, one per line, followed by ",\n".
template <typename T, typename F>
std::string Objects(const std::vector<T>& items, F object) {
  // An empty vector gives "[]," on the same line. Otherwise each object gets its own line,
  // indented four spaces, with the closing bracket indented two. The trailing comma and line end
  // are already included, so callers add nothing after it.
  if (items.empty()) return "[],\n";
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ",\n    " : "\n    ") + object(items[i]);
  return out + "\n  ],\n";
}

}  // namespace

std::string SummaryJson(const TRunSummary& s) {
  std::string j = "{\n";
  j += "  \"dry_run\": " + std::string(s.dry_run ? "true" : "false") + ",\n";
  j += "  \"exit_status\": " + std::to_string(s.exit_status) + ",\n";
  j += "  \"error\": " + (s.error ? Json(*s.error) : "null") + ",\n";
  char duration[32];
  // Three decimals, rounded: 1.23456 seconds comes out as 1.235.
  std::snprintf(duration, sizeof duration, "%.3f", s.duration_seconds);
  j += "  \"duration_seconds\": " + std::string(duration) + ",\n";
  j += "  \"steps\": " + List(s.steps, false) + ",\n";
  j += "  \"safety_copy\": " + (s.safety_copy ? Json(*s.safety_copy) : "null") + ",\n";
  // Without a diff, every change key is written as null, so the document has the same keys either
  // way.
  if (!s.changes) {
    j += "  \"tables\": null,\n  \"areas\": null,\n  \"files_written\": null,\n"
         "  \"files_removed\": null,\n  \"ini_changes\": null,\n";
  } else {
    const TInstallationDiff& d = *s.changes;
    j += "  \"tables\": " + Objects(d.tables, [](const TTableChanges& t) {
           return "{\"table\": " + Text(t.table) + ", \"added\": " + std::to_string(t.added) +
                  ", \"changed\": " + std::to_string(t.changed) +
                  ", \"removed\": " + std::to_string(t.removed) + "}";
         });
    j += "  \"areas\": " + Objects(d.areas, [](const TAreaChanges& a) {
           return "{\"area\": " + Text(a.area) +
                  ", \"prefixes_added\": " + std::to_string(a.prefixes_added) +
                  ", \"prefixes_removed\": " + std::to_string(a.prefixes_removed) +
                  ", \"phones_added\": " + std::to_string(a.phones_added) +
                  ", \"phones_removed\": " + std::to_string(a.phones_removed) + "}";
         });
    j += "  \"files_written\": " + List(d.files_written, true) + ",\n";
    j += "  \"files_removed\": " + List(d.files_removed, true) + ",\n";
    j += "  \"ini_changes\": " + List(d.ini_changes, true) + ",\n";
  }
  // verification is the last key, so it has no trailing comma.
  if (!s.verified) {
    j += "  \"verification\": null\n";
  } else {
    j += "  \"verification\": {\"tables\": " + List(s.verified_tables, true) +
         ", \"problems\": " + List(s.problems, true) + "}\n";
  }
  return j + "}\n";
}

void WriteSummaryFile(const std::string& path, const TRunSummary& summary) {
  // The temporary is the path plus ".writing" in the same directory, so the rename stays on one
  // file system.
  const std::string temporary = path + ".writing";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << SummaryJson(summary);
    out.close();
    // The stream state is tested after close, so a failed final flush also counts as a write
    // error.
    if (!out) {
      std::filesystem::remove(temporary);
      throw EDatabaseError("Cannot write the summary '" + path + "'");
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  // A failed rename leaves the target as it was and removes the temporary.
  if (ec) {
    std::filesystem::remove(temporary);
    throw EDatabaseError("Cannot write the summary '" + path + "': " + ec.message());
  }
}

}  // namespace ficha
