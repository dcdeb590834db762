// The subcommands of the ficha tool, called by RunFicha once the arguments
// are parsed. Each returns the exit status; engine errors propagate.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace ficha {

class TExaminedTable;

struct TDumpOptions {
  bool by_index = false;
  std::string index_name;  // "" = the primary index
  bool csv = false;
  // Only the records whose first key field lies from range_low to
  // range_high in the index's order (both included; an absent bound has
  // no limit). REQUIRES: by_index.
  bool by_range = false;
  std::optional<std::string> range_low;
  std::optional<std::string> range_high;
};

// Header, field definitions and index slots. REQUIRES: table read-locked.
int RunInfo(TExaminedTable& table, std::ostream& out);

// The active records in record-number or index order; in index order the
// listing walks a cursor on the index (after a check of its leaf chain, so
// that a damaged index is reported instead of walked), limited to a range
// when asked. Unknown index names, the text index and range bounds that
// are no value of the key field are refused with a message on err (exit 2). A blob that
// cannot be read is shown as an error marker, reported on err, and makes the
// exit status 1. Takes the table's read lock itself, one batch of records
// at a time (a listing is not one snapshot of the table). REQUIRES: table not
// read-locked.
int RunDump(TExaminedTable& table, const TDumpOptions& options, std::ostream& out,
            std::ostream& err);

// Rebuilds the index file of directory/table from its data file (the old
// one kept as ".IBK") and reports what was rebuilt on out; every index that
// was left out is named on err with the reason, and makes the status 1. The
// table is opened exclusively: 11013 while another program has it open.
// Engine errors propagate, saying on err that the files were left as they
// were. The check that follows is the caller's.
int RunRepair(const std::string& directory, const std::string& table, const std::string& password,
              std::ostream& out, std::ostream& err);

}  // namespace ficha
