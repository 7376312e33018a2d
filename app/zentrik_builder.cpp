#include "app/zentrik_builder.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace zentrik {

ZentrikBuilder::ZentrikBuilder() = default;

ZentrikBuilder::~ZentrikBuilder() {
  // The engine refers to the problem record, which refers to the dictionary.
  engine.reset();
  problem.reset();
  CloseOutputs();
}

bool ZentrikBuilder::CloseOutputs() {
  bool ok = !reconstructionWriteFailed;
  if (reconstructionFile.is_open()) {
    errno = 0;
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
  resultFile.close();
  return ok && !resultFile.failed();
}

}  // namespace zentrik
