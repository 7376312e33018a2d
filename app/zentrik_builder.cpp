#include "app/zentrik_builder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace zentrik {

ZentrikBuilder::ZentrikBuilder() = default;

ZentrikBuilder::~ZentrikBuilder() { CloseOutputs(); }

namespace {

// Where a stream that has just been flushed stands in its file; -1 for a
// device or pipe.
std::int64_t flushedPosition(std::ostream& out) {
  const std::streampos at = out.tellp();
  return at == std::streampos(-1) ? -1 : static_cast<std::int64_t>(at);
}

}  // namespace

void ZentrikBuilder::noteWholeVector() {
  if (reconstructionWholeBytes >= 0) reconstructionWholeBytes = flushedPosition(reconstructionFile);
}

void ZentrikBuilder::noteWholeRow() {
  if (statsWholeBytes >= 0) statsWholeBytes = flushedPosition(statsFile);
}

std::int64_t ZentrikBuilder::regularFileSize(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return -1;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

void ZentrikBuilder::cutBackReconstructions() {
  // Closing may push out what the failed write left in the buffer; the cut
  // takes it away again.
  reconstructionFile.clear();
  reconstructionFile.close();
  if (reconstructionWholeBytes < 0) return;
  std::int64_t keep = reconstructionWholeBytes;
  if (npyOutput) {
    const std::int64_t header = static_cast<std::int64_t>(npyWriter.headerBytes());
    const std::int64_t vectorBytes = static_cast<std::int64_t>(N) * 4;
    if (keep < header) return;  // not even the header is there: nothing loads
    const std::int64_t vectors = vectorBytes > 0 ? (keep - header) / vectorBytes : 0;
    keep = header + vectors * vectorBytes;
    // The header is rewritten in place: the same bytes on disk, no room needed.
    std::fstream file(reconstructionFileName, std::ios::in | std::ios::out | std::ios::binary);
    const std::string text = npyWriter.headerFor(vectors);
    if (file.is_open() && text.size() == npyWriter.headerBytes()) {
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
      file.flush();
    }
  }
  if (::truncate(reconstructionFileName.c_str(), static_cast<off_t>(keep)) != 0)
    std::cerr << "Cannot cut " << reconstructionFileName << " back to its whole vectors: " << std::strerror(errno)
              << std::endl;
}

void ZentrikBuilder::cutBackStats() {
  statsFile.clear();
  statsFile.close();
  if (statsWholeBytes >= 0 && ::truncate(statsFileName.c_str(), static_cast<off_t>(statsWholeBytes)) != 0)
    std::cerr << "Cannot cut " << statsFileName << " back to its whole rows: " << std::strerror(errno) << std::endl;
}

bool ZentrikBuilder::lockOutputs(const std::string& resultFileName) {
  // The result file is truncated first, so its lock is taken whether or not
  // it exists; the others are locked now when they exist (a second run is
  // refused before it writes anything) and otherwise when they are created.
  for (const auto& [path, create] : {std::pair<const std::string&, bool>{resultFileName, true},
                                     {reconstructionFileName, false},
                                     {statsFileName, false}}) {
    const std::string refusal = outputLocks.lock(path, create);
    if (!refusal.empty()) {
      std::cout << refusal << ", terminating..." << std::endl;
      return false;
    }
  }
  return true;
}

bool ZentrikBuilder::lockOutput(const std::string& path) {
  const std::string refusal = outputLocks.lock(path, true);
  if (refusal.empty()) return true;
  std::cerr << refusal << ", terminating..." << std::endl;
  resultFile.writeLine(refusal);
  return false;
}

bool ZentrikBuilder::CloseOutputs() {
  bool ok = !reconstructionWriteFailed;
  if (reconstructionFile.is_open()) {
    errno = 0;
    // A run that stopped early leaves fewer vectors than the header was
    // written for: say how many there are, so the file loads as it stands.
    if (npyOutput && !reconstructionWriteFailed) npyWriter.finish(reconstructionFile);
    reconstructionFile.flush();
    if (!reconstructionFile.good() && !reconstructionWriteFailed) {
      const int error = errno;
      reconstructionWriteFailed = true;
      const std::string line = "Error writing " + reconstructionFileName + " on closing: " +
                               (error != 0 ? std::strerror(error) : "write failed");
      std::cerr << line << std::endl;
      resultFile.writeLine(line);
      ok = false;
      cutBackReconstructions();
    }
    reconstructionFile.close();
  }
  if (statsFile.is_open()) {
    statsFile.close();
    if (statsFile.fail() && !statsWriteFailed) {
      statsWriteFailed = true;
      const std::string line = "Error writing " + statsFileName + " on closing";
      std::cerr << line << std::endl;
      resultFile.writeLine(line);
      cutBackStats();
    }
  }
  resultFile.close();
  return ok && !statsWriteFailed && !resultFile.failed();
}

}  // namespace zentrik
