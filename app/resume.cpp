// --resume: carry on an interrupted run from the vectors that are complete in
// both its reconstructed-vectors file and its stats file.
//
// The stats file's first line, "# config " and 16 hexadecimal digits, is the
// 64-bit FNV-1a hash of the nineteen configuration values as the run used
// them (after --set), each written as "Section/Key=value\n" in the order
// set-up reads them. A run resumes only when that line matches its own, the
// CSV header matches the columns it would write, and the two files hold the
// same number of whole vectors (or the reconstructed-vectors file one more:
// a run killed between writing a vector and its stats row). Both are cut back
// to the vectors they agree on; the report's totals are taken from the stats
// rows, so the finished files are those of a run that was never interrupted.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <system_error>

#include "app/resume.h"
#include "app/stats_file.h"
#include "io/matrix_files.h"
#include "zentrik/evaluation.h"

namespace zentrik {

namespace {

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

bool readWhole(const std::string& name, std::string& bytes) {
  std::ifstream in(name, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return !in.bad();
}

// Whole-field parses: the text is exactly one number, nothing before or after.
bool parseCount(const std::string& text, long long low, long long high, long long& value) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size() && value >= low && value <= high;
}

bool parseNumber(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// The stop reasons a vector that was written and given its row can have.
const char* const kRowStopReasons[] = {"eps", "K", "exhausted", "no-initial-path"};

std::string formatRowFloat(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

}  // namespace

std::string checkStatsRow(const std::vector<std::string>& f, std::int32_t vector, const ConsoleConfig& config,
                          bool exactEvaluation, bool scaleFreeColumns) {
  const bool evaluate = config.evaluate;
  const std::int32_t K = config.settings.K;
  const std::size_t wanted = !evaluate ? 11 : scaleFreeColumns ? 15 : 13;
  if (f.size() != wanted)
    return std::to_string(f.size()) + (f.size() == 1 ? " field" : " fields") + ", not " + std::to_string(wanted);
  if (f[0] != std::to_string(vector))
    return "vector '" + f[0] + "' where vector " + std::to_string(vector) + " belongs";
  bool known = false;
  for (const char* reason : kRowStopReasons) known = known || f[10] == reason;
  if (!known) {
    std::string list;
    for (const char* reason : kRowStopReasons) list += std::string(list.empty() ? "" : ", ") + reason;
    return "stop_reason '" + f[10] + "' is not one of " + list;
  }
  if (f[10] == "no-initial-path") return {};  // refused on its own, with its own reason
  const char* const countNames[] = {"iterations", "added", "replaced", "equivalent", "ignored"};
  long long count = 0;
  for (std::size_t c = 1; c <= 5; ++c)
    if (!parseCount(f[c], 0, std::numeric_limits<std::int32_t>::max(), count))
      return std::string(countNames[c - 1]) + " '" + f[c] + "' is not a count";
  if (!parseCount(f[9], 0, K, count))
    return "nonzeros '" + f[9] + "' is not a count from 0 to K (" + std::to_string(K) + ")";
  const char* const numberNames[] = {"seconds", "residual_norm", "relative_residual"};
  for (std::size_t c = 6; c <= 8; ++c) {
    double number = 0.0;
    if (!parseNumber(f[c], number) || !std::isfinite(number) || number < 0.0)
      return std::string(numberNames[c - 6]) + " '" + f[c] + "' is not a finite number, 0 or above";
  }
  if (evaluate) {
    double number = 0.0;
    if (!parseNumber(f[11], number)) return "nmse '" + f[11] + "' is not a number";
    if (exactEvaluation ? (f[12] != "0" && f[12] != "1") : !f[12].empty())
      return std::string("exact '") + f[12] + "' is not " + (exactEvaluation ? "0 or 1" : "empty");
    if (!scaleFreeColumns) return {};
    if (f[13] != "0" && f[13] != "1") return "support '" + f[13] + "' is not 0 or 1";
    if (!parseNumber(f[14], number)) return "relative_error '" + f[14] + "' is not a number";
  }
  return {};
}

bool prepareResume(const ResumeInputs& run, RunReport& report, bool& resuming, std::int32_t& firstVector,
                   ResumedSearches& searches) {
  const std::string& statsFileName = run.statsFileName;
  const std::string& reconstructionFileName = run.config.reconstructionFileName;
  const std::int32_t N = run.config.N, M = run.config.M, vectorCount = run.config.vectorCount;
  const bool evaluate = run.config.evaluate;
  const bool exactEvaluation = report.exactEvaluation();
  const bool binaryOutput = run.reconstructionForm != FileForm::Text;
  auto refuse = [&report](const std::string& why) {
    const std::string line = "Cannot resume: " + why;
    std::cout << line << std::endl;
    report.resultFile().writeLine(line);
    return false;
  };
  // A requeued job passes --resume whether or not its first run got going.
  std::error_code missing;
  const bool statsThere = std::filesystem::exists(statsFileName, missing);
  const bool recThere = std::filesystem::exists(reconstructionFileName, missing);
  if (!statsThere && !recThere) {
    std::cout << "Nothing to resume: neither " << reconstructionFileName << " nor " << statsFileName
              << " exists yet; starting from vector 0" << std::endl;
    resuming = false;
    return true;
  }
  if (run.reconstructionForm == FileForm::Npy)
    return refuse("a .npy reconstructed-vectors file cannot be continued (" + reconstructionFileName + ")");
  if (!statsThere) return refuse(statsFileName + " does not exist, and " + reconstructionFileName + " does");
  if (!recThere) return refuse(reconstructionFileName + " does not exist, and " + statsFileName + " does");

  std::string stats;
  if (!readWhole(statsFileName, stats)) return refuse(statsFileName + " cannot be read");
  std::vector<std::string> lines;  // complete lines only: a row cut short is dropped
  for (std::size_t start = 0;;) {
    const std::size_t end = stats.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(stats.substr(start, end - start));
    start = end + 1;
  }
  const std::string& fingerprint = run.fingerprint;
  const std::string expectedConfig = "# config " + fingerprint;
  if (lines.empty() || lines[0].compare(0, 9, "# config ") != 0)
    return refuse(statsFileName + " has no \"# config\" line: it was not written by a run that can be resumed");
  if (lines[0] != expectedConfig)
    return refuse(statsFileName + " belongs to another configuration (" + lines[0].substr(9) + " there, " +
                  fingerprint + " here)");
  // A file of the layout before the scale-free columns goes on in its own.
  searches.scaleFreeColumns = !(evaluate && lines.size() >= 2 && lines[1] == statsHeaderWithoutScaleFreeColumns());
  if (lines.size() < 2 || (lines[1] != statsHeader(evaluate) && searches.scaleFreeColumns))
    return refuse(statsFileName + " does not have the columns of this run");
  std::int64_t statsRows = 0;
  std::size_t statsBytes = 0;  // of the header lines and the rows taken
  for (std::size_t l = 0; l < 2; ++l) statsBytes += lines[l].size() + 1;
  std::vector<std::vector<std::string>> rows;
  auto rowName = [&statsFileName](std::size_t line, std::int64_t vector) {
    return statsFileName + " line " + std::to_string(line + 1) + " (vector " + std::to_string(vector) + ")";
  };
  for (std::size_t l = 2; l < lines.size(); ++l) {
    if (statsRows == vectorCount)
      return refuse(statsFileName + " has more rows than NoVectors (" + std::to_string(vectorCount) + ")");
    std::vector<std::string> fields = splitFields(lines[l]);
    const std::string fault = checkStatsRow(fields, static_cast<std::int32_t>(statsRows), run.config, exactEvaluation,
                                            searches.scaleFreeColumns);
    if (!fault.empty()) return refuse(rowName(l, statsRows) + ": " + fault);
    // A vector that could not be searched left a line in the interrupted
    // run's result file whose cause the stats row does not keep.
    if (fields[10] == "no-initial-path")
      return refuse("vector " + std::to_string(statsRows) +
                    " could not be searched in the interrupted run, and why is not in " + statsFileName +
                    ": run the whole configuration again");
    rows.push_back(std::move(fields));
    statsBytes += lines[l].size() + 1;
    ++statsRows;
  }

  std::string reconstructions;
  if (!readWhole(reconstructionFileName, reconstructions)) return refuse(reconstructionFileName + " cannot be read");
  std::int64_t recVectors = 0;
  std::vector<std::size_t> recEnds;  // byte after each whole vector
  bool partial = false;              // a vector cut short after the whole ones
  if (binaryOutput) {
    const std::size_t vectorBytes = static_cast<std::size_t>(N) * 4;
    recVectors = static_cast<std::int64_t>(reconstructions.size() / vectorBytes);
    partial = reconstructions.size() % vectorBytes != 0;
    for (std::int64_t v = 0; v < recVectors; ++v) recEnds.push_back(static_cast<std::size_t>(v + 1) * vectorBytes);
  } else {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = reconstructions.find('\n', start);
      if (end == std::string::npos) break;
      recEnds.push_back(end + 1);
      start = end + 1;
    }
    partial = start < reconstructions.size();
    recVectors = static_cast<std::int64_t>(recEnds.size());
  }
  if (recVectors > vectorCount)
    return refuse(reconstructionFileName + " holds " + std::to_string(recVectors) + " vectors, more than NoVectors (" +
                  std::to_string(vectorCount) + ")");
  if (recVectors < statsRows)
    return refuse(reconstructionFileName +
                  (partial ? " ends in the middle of vector " + std::to_string(recVectors) + ", and "
                           : " holds " + std::to_string(recVectors) + " whole vectors, and ") +
                  statsFileName + " has rows for " + std::to_string(statsRows));
  if (recVectors > statsRows + 1)
    return refuse(reconstructionFileName + " holds " + std::to_string(recVectors) + " whole vectors and " +
                  statsFileName + " rows for only " + std::to_string(statsRows) + ": they are not of the same run");
  const std::int32_t done = static_cast<std::int32_t>(statsRows);

  // Each kept vector against its row: its non-zero count, and where the file
  // holds the floats themselves, the NMSE and exact test the row recorded.
  {
    std::vector<float> x(static_cast<std::size_t>(N)), scratch(static_cast<std::size_t>(N));
    for (std::int32_t i = 0; i < done; ++i) {
      const std::vector<std::string>& f = rows[static_cast<std::size_t>(i)];
      const std::size_t begin = i == 0 ? 0 : recEnds[static_cast<std::size_t>(i - 1)];
      const std::string where = reconstructionFileName + " vector " + std::to_string(i) + " does not match " +
                                rowName(static_cast<std::size_t>(i) + 2, i) + ": ";
      if (binaryOutput) {
        FloatMatrix one(1, N);
        std::istringstream in(reconstructions.substr(begin, static_cast<std::size_t>(N) * 4));
        readFromBinaryStream(in, one, 1, N);
        std::copy(one[0], one[0] + N, x.begin());
      } else {
        const std::string text = reconstructions.substr(begin, recEnds[static_cast<std::size_t>(i)] - begin);
        const char* p = text.c_str();
        for (std::int32_t n = 0; n < N; ++n) {
          char* end = nullptr;
          x[static_cast<std::size_t>(n)] = std::strtof(p, &end);
          if (end == p)
            return refuse(reconstructionFileName + " line " + std::to_string(i + 1) + " (vector " + std::to_string(i) +
                          ") holds " + std::to_string(n) + " numbers, not N = " + std::to_string(N));
          p = end;
        }
        while (*p == ' ' || *p == '\r' || *p == '\n') ++p;
        if (*p != '\0')
          return refuse(reconstructionFileName + " line " + std::to_string(i + 1) + " (vector " + std::to_string(i) +
                        ") holds more than N = " + std::to_string(N) + " numbers");
      }
      const std::string nonzeros = std::to_string(countNonZeros(N, x.data()));
      if (nonzeros != f[9]) return refuse(where + "it has " + nonzeros + " non-zero entries, the row " + f[9]);
      if (evaluate && binaryOutput) {
        const std::string error = formatRowFloat(normalizedSquaredError(N, run.targets[i], x.data(), scratch.data()));
        if (error != f[11]) return refuse(where + "its NMSE is " + error + ", the row's " + f[11]);
        if (exactEvaluation) {
          const char* exact = isExactReconstruction(N, run.targets[i], x.data()) ? "1" : "0";
          if (f[12] != exact) return refuse(where + "its exact test gives " + exact + ", the row " + f[12]);
        }
        if (searches.scaleFreeColumns) {
          const char* support = isSupportRecovered(N, run.targets[i], x.data()) ? "1" : "0";
          if (f[13] != support) return refuse(where + "its support test gives " + support + ", the row " + f[13]);
          const std::string relative = formatRowFloat(relativeError(N, run.targets[i], x.data()));
          if (f[14] != relative) return refuse(where + "its relative error is " + relative + ", the row's " + f[14]);
        }
      }
    }
  }

  // The totals of the vectors already done, as committing them had left them.
  for (std::int32_t i = 0; i < done; ++i) {
    const std::vector<std::string>& f = rows[static_cast<std::size_t>(i)];
    VectorOutcome outcome;
    outcome.iterations = std::atoi(f[1].c_str());
    outcome.added = std::atoi(f[2].c_str());
    outcome.replaced = std::atoi(f[3].c_str());
    outcome.equivalent = std::atoi(f[4].c_str());
    outcome.ignored = std::atoi(f[5].c_str());
    outcome.residualNorm = std::strtof(f[7].c_str(), nullptr);
    outcome.measurementNorm = vectorNorm(M, run.measurements[i]);
    report.addSearchTime(std::strtod(f[6].c_str(), nullptr));
    report.commit(outcome, true);
    if (evaluate) report.recordEvaluation(i, std::strtof(f[11].c_str(), nullptr), f[12] == "1", outcome);
    // The row's relative residual is the float quotient searchStalled takes,
    // written so that it reads back to the same float.
    ++searches.searched;
    if (f[10] == "K" && std::strtof(f[8].c_str(), nullptr) > stalledResidualThreshold(run.config.settings.epsilon))
      ++searches.stalled;
  }

  std::error_code error;
  std::filesystem::resize_file(statsFileName, statsBytes, error);
  if (!error)
    std::filesystem::resize_file(reconstructionFileName, done == 0 ? 0 : recEnds[static_cast<std::size_t>(done - 1)],
                                 error);
  if (error)
    return refuse("cannot cut back " + statsFileName + " or " + reconstructionFileName + ": " + error.message());
  firstVector = done;
  std::cout << "Resuming after " << done << " of " << vectorCount << " vectors (" << reconstructionFileName << ", "
            << statsFileName << ")" << std::endl;
  return true;
}

}  // namespace zentrik
