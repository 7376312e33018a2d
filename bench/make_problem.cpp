// zentrik-bench-problem: writes the benchmark's standard problem (data files
// and a configuration) into a folder, so the real binary can be timed and
// measured on exactly what the benchmarks search.
//
//   zentrik-bench-problem DIR K MODE   (MODE: MUL, ADAP or ADAPMUL)
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/standard_problem.h"

int main(int argc, char** argv) {
  using namespace zentrik::bench;
  if (argc != 4) {
    std::cerr << "usage: zentrik-bench-problem DIR K MODE" << std::endl;
    return 2;
  }
  const std::string directory = argv[1];
  const int K = std::atoi(argv[2]);
  const std::string mode = argv[3];
  if (K <= 0 || K > kStandardM || (mode != "MUL" && mode != "ADAP" && mode != "ADAPMUL")) {
    std::cerr << "zentrik-bench-problem: K must be 1.." << kStandardM << " and MODE one of MUL, ADAP, ADAPMUL"
              << std::endl;
    return 2;
  }
  const GeneratedProblem problem = makeProblem(kStandardN, kStandardM, K, kStandardVectors, kStandardSeed + K);
  if (!writeProblemFiles(problem, directory)) {
    std::cerr << "zentrik-bench-problem: cannot write the data files into " << directory << std::endl;
    return 1;
  }
  std::ofstream config(directory + "/Config.txt", std::ios::trunc);
  config << "[Zentrik_Parameters]\n"
         << "alpha = 0.8\nbeta = 1.25\nI = 3\nB = 2\nP = 200\n"
         << "K = " << K << "\nEps = 1e-6\nInitPL = 1\n"
         << "myAuxiliaryFunctionMode = " << mode << "\n"
         << "[Data_Parameters]\n"
         << "M = " << kStandardM << "\nN = " << kStandardN << "\nNoVectors = " << kStandardVectors << "\n"
         << "DictFileName = dict.bin\nMeasurementsFileName = meas.bin\nTargetFileName = target.bin\n"
         << "DictMode = single\nReadTargetVectors = 1\n"
         << "[OutputFiles]\n"
         << "RecVectorsFileName = rec.bin\nResultFile = result.txt\n";
  if (!config) {
    std::cerr << "zentrik-bench-problem: cannot write " << directory << "/Config.txt" << std::endl;
    return 1;
  }
  return 0;
}
