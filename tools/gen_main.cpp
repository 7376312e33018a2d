// zentrik-gen: writes a random compressed-sensing problem and a Config.txt
// that runs zentrik on it.
#include <iostream>

#include "io/standard_streams.h"
#include "tools/command_line.h"
#include "tools/problem_files.h"

int main(int argc, char** argv) {
  // Both calls come before the command line is parsed, and so before this program prints a message
  // or creates an output file.
  zentrik::reopenClosedStandardStreams();
  zentrik::ignoreBrokenPipe();
  using namespace zentrik::tools;
  GenRequest request;
  const int status = parseGenCommandLine(argc, argv, request);
  // A status of 0 or more is the exit code and ends the program here; a negative one means that
  // the request is filled in and the run goes on.
  if (status >= 0) return status;
  return runTool(kGenProgram, [&request] {
    const ProblemOptions& options = request.problem;
    const Problem problem = generateProblem(options);
    writeProblemFiles(problem, options, request.out, request.write);
    // Printed after the files are written, so an exception from the generator or the writer leaves
    // no success line behind.
    std::cout << "Wrote " << options.count << " vectors (N = " << options.N << ", M = " << options.M
              << ", K = " << options.K << ") and Config.txt to " << request.out << std::endl;
    return 0;
  });
}
