#pragma once
// The files of a sweep's output folder: results.csv, written row by row as
// points finish, sweep-settings.txt with what the plots need besides the
// table, and the SVG plots, which are always drawn from results.csv as it
// stands on disk, so that `zentrik-sweep --replot DIR` draws the same bytes
// the sweep drew.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "io/output_lock.h"
#include "tools/output_file.h"

namespace zentrik::tools {

// Text for a CSV field: quoted (with doubled quotes) when it holds a comma,
// a quote or a line break.
std::string csvField(const std::string& text);
// The shortest decimal text that reads back as the same float ("0.8", "1e-06").
std::string shortestFloat(float value);
// printf-style formatting of one double.
std::string formatNumber(const char* pattern, double value);

// A parsed CSV file: the header's column names and the records.
struct CsvTable {
  std::string file;  // for messages
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  // The column's index; throws ToolError naming the file when it is missing.
  std::size_t column(const std::string& name) const;
  bool hasColumn(const std::string& name) const;
};

// RFC 4180 fields (quoted fields may hold commas, quotes and line breaks),
// lines ended by "\n" or "\r\n". A record with the wrong number of fields
// throws ToolError naming the file and line; a last line without its end
// (a row cut off by a crash) is ignored.
CsvTable parseCsv(const std::string& text, const std::string& file);

// The output folder's results file. Opening creates the folder when needed
// and writes the header, so a folder that cannot be written is found before
// the first search; every row is flushed to disk as it is appended.
class ResultsFile {
 public:
  ResultsFile(const std::string& folder, const std::string& header);
  ~ResultsFile();
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  void append(const std::string& row);  // throws ToolError
  int rows() const { return rows_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  int rows_ = 0;
};

// What the plots take from outside results.csv: the kind of sweep ("K" or
// "phase"), the subtitle and, for phase sweeps, skip_after_zero. Written as
// "key: value" lines, one per key, plus the command line that made them.
using SweepSettingsFile = std::map<std::string, std::string>;
void writeSweepSettings(const std::string& folder, const SweepSettingsFile& settings);
SweepSettingsFile readSweepSettings(const std::string& folder);
// The criterion a sweep's `exact` column counts, from its settings' `success`
// line: empty for the default (the fixed-threshold exact test), else
// "support" or "relerr=T", for the plots' titles and labels.
std::string successOfSettings(const SweepSettingsFile& settings);

std::string readTextFile(const std::string& path);  // throws ToolError

// The lock on the output folder (created when needed) that keeps a second
// sweep, or a --replot, out of it while this one writes there; hold it for
// the whole run. Throws ToolError naming the folder and the process that
// holds it.
OutputLocks lockSweepFolder(const std::string& folder);

// Redraws every plot of `folder` from its results.csv and sweep-settings.txt.
// Returns the names of the files written.
std::vector<std::string> replotFolder(const std::string& folder);

}  // namespace zentrik::tools
