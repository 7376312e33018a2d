/*
 * Tracks an output stream through one healthy flag: open() sets it, the first failure that check()
 * sees clears it, and from then on writes return early while failed() stays true.
 */
#include "app/result_file.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "io/open_failure.h"

namespace zentrik {

bool ResultFile::open(const std::string& name) {
  name_ = name;
  errno = 0;
  file_.open(name, std::ios::out | std::ios::binary | std::ios::trunc);
  healthy_ = file_.is_open();
  if (!healthy_) openError_ = openFailureReason(errno);
  failed_ = !healthy_;
  return healthy_;
}

void ResultFile::writeLine(const std::string& line) {
  if (!healthy_) return;
  file_ << line << "\r" << std::endl;
  check();
}

void ResultFile::check() {
  if (!healthy_ || file_.good()) return;
  // Copied first, since printing to standard error can change errno.
  const int error = errno;
  healthy_ = false;
  failed_ = true;
  std::cerr << "Error writing result file " << name_ << ": " << (error != 0 ? std::strerror(error) : "write failed")
            << std::endl;
}

void ResultFile::close() {
  if (!file_.is_open()) return;
  if (healthy_) {
    // Clears any older errno so check() names this flush's cause.
    errno = 0;
    file_.flush();
    check();
  }
  file_.close();
  healthy_ = false;
}

}  // namespace zentrik
