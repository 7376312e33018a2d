// zentrik-gen: writes a random compressed-sensing problem and a Config.txt
// that runs zentrik on it.
#include <exception>
#include <iostream>
#include <new>

#include "tools/command_line.h"
#include "tools/problem_files.h"
#include "tools/tool_error.h"
#include "io/standard_streams.h"

namespace {
constexpr const char* kProgram = "zentrik-gen";
}

int main(int argc, char** argv) {
  zentrik::reopenClosedStandardStreams();
  zentrik::ignoreBrokenPipe();
  using namespace zentrik::tools;
  ProblemOptions options;
  ProblemKindTexts kinds;
  std::string format = "bin";
  std::string out = ".";
  WriteOptions write;

  CLI::App app{"Writes a random sparse-recovery problem (dictionary, measurements, sparse targets) in the forms "
               "zentrik reads, with a Config.txt that runs it. The same options always give the same files.",
               kProgram};
  app.set_version_flag("--version", std::string(kProgram) + " " + ZENTRIK_VERSION);
  addSizeOptions(app, options);
  app.add_option("--K", options.K, "non-zeros per target vector, exactly")->capture_default_str();
  addProblemOptions(app, options, kinds);
  app.add_option("--format", format, "file form: binary floats or text")
      ->check(CLI::IsMember({"bin", "txt"}))
      ->capture_default_str();
  app.add_option("--out", out, "folder to write into (created when needed)")->capture_default_str();
  app.add_flag("--relocatable", write.relocatable,
               "bare file names in Config.txt: run zentrik from inside the folder, which may then be moved "
               "(default: absolute names, runnable from anywhere)");
  app.footer(
      "Files: dict.*, meas.*, target.* and Config.txt; zentrik writes rec.* and result.txt next to them.\n"
      "Run:   zentrik -c OUT/Config.txt   (or zentrik inside OUT)");

  const int status = parseCommandLine(app, kProgram, argc, argv);
  if (status >= 0) return status;
  try {
    applyProblemKinds(app, kinds, options);
    write.format = format == "txt" ? FileFormat::Text : FileFormat::Binary;
    const Problem problem = generateProblem(options);
    writeProblemFiles(problem, options, out, write);
    std::cout << "Wrote " << options.count << " vectors (N = " << options.N << ", M = " << options.M
              << ", K = " << options.K << ") and Config.txt to " << out << std::endl;
    return 0;
  } catch (const ToolError& error) {
    return reportError(kProgram, error.what());
  } catch (const std::bad_alloc&) {
    return reportError(kProgram, "out of memory");
  } catch (const std::exception& error) {
    return reportError(kProgram, std::string("unexpected error: ") + error.what());
  }
}
