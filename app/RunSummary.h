// TRunSummary: the outcome of one run as JSON, for scripts that run the
// utility on many installations (--summary FILE).
//
// The document, UTF-8, one object:
//   "dry_run"           true for a dry run (the changes are what a real run
//                       would make)
//   "exit_status"       the utility's exit status
//   "error"             the message that stopped the run, or null
//   "duration_seconds"  from the start to the end of the run (no pause)
//   "steps"             the steps started, in order; a failed one is last
//   "safety_copy"       the directory of the safety copy made, or null
//   "tables"            per table changed: "table", "added", "changed",
//                       "removed" (rows); null when the changes are unknown
//   "areas"             per area code changed: "area", "prefixes_added",
//                       "prefixes_removed", "phones_added", "phones_removed"
//   "files_written", "files_removed"   other files of DADOS (the phone-book
//                       backup files)
//   "ini_changes"       "[Section] Key: old -> new"
//   "verification"      null when the tables were not checked, else
//                       "tables" (names checked) and "problems" (lines)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/InstallationDiff.h"

namespace ficha {

struct TRunSummary {
  bool dry_run = false;
  int exit_status = 0;
  std::optional<std::string> error;  // UTF-8
  double duration_seconds = 0;
  std::vector<std::string> steps;
  std::optional<std::string> safety_copy;  // a path as the system spells it
  std::optional<TInstallationDiff> changes;
  bool verified = false;
  std::vector<std::string> verified_tables;
  std::vector<std::string> problems;
};

// The summary as a JSON document (texts of tables and INI files are
// Windows-1252 and come out as UTF-8), ending in a line end.
std::string SummaryJson(const TRunSummary& summary);

// Writes SummaryJson to path (through a temporary file renamed over it).
// Raises EDatabaseError when it cannot be written.
void WriteSummaryFile(const std::string& path, const TRunSummary& summary);

}  // namespace ficha
