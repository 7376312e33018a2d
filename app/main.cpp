// zentrik: sparse signal recovery by best-first search over supports.
#include <exception>
#include <iostream>
#include <new>

#include "app/command_line.h"
#include "io/standard_streams.h"

int main(int argc, char** argv) {
  zentrik::reopenClosedStandardStreams();
  zentrik::ignoreBrokenPipe();
  try {
    // The normal exit status comes from zentrikMain; an exception that escapes it is reported
    // below and ends in status 1.
    return zentrik::zentrikMain(argc, argv);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to stand first.
    std::cerr << "zentrik: out of memory" << std::endl;
  } catch (const std::exception& error) {
    std::cerr << "zentrik: unexpected error: " << error.what() << std::endl;
  } catch (...) { std::cerr << "zentrik: unexpected error" << std::endl; }
  return 1;
}
