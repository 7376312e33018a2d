#pragma once
// The zentrik program: command line, set-up, run, report. Returns the exit
// status: 0 after a complete run, 1 after any failure.
namespace zentrik {

int zentrikMain(int argc, char** argv);

}  // namespace zentrik
