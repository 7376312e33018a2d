#include "app/zentrik_builder.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace zentrik {

ZentrikBuilder::ZentrikBuilder() = default;

ZentrikBuilder::~ZentrikBuilder() { CloseOutputs(); }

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
    }
  }
  resultFile.close();
  return ok && !statsWriteFailed && !resultFile.failed();
}

}  // namespace zentrik
