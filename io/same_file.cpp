#include "io/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace zentrik {
namespace {

struct FileIdentity {
  bool known = false;   // false: the name leads nowhere that can be compared
  bool exists = false;  // the file itself, else the folder it would be created in
  bool charDevice = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string leaf;  // for a file still to be created: its name in the folder
};

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileIdentity identify(std::string path) {
  FileIdentity id;
  if (path.empty()) return id;
  // A dangling symbolic link creates its target when opened for writing:
  // follow it to the name that will be created.
  for (int depth = 0; depth < 16 && !path.empty(); ++depth) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
      id.known = true;
      id.exists = true;
      id.charDevice = S_ISCHR(info.st_mode);
      id.device = info.st_dev;
      id.inode = info.st_ino;
      return id;
    }
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char target[PATH_MAX];
      const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
      if (length <= 0) return id;
      std::string next(target, static_cast<std::size_t>(length));
      if (next[0] != '/') next = folderOf(path) + "/" + next;
      path = next;
      continue;
    }
    if (path.back() == '/') return id;
    struct stat folder;
    if (stat(folderOf(path).c_str(), &folder) != 0) return id;
    id.known = true;
    id.device = folder.st_dev;
    id.inode = folder.st_ino;
    id.leaf = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    return id;
  }
  return id;
}

bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
  if (!a.known || !b.known || a.charDevice || b.charDevice) return false;
  if (a.exists != b.exists) return false;
  return a.device == b.device && a.inode == b.inode && a.leaf == b.leaf;
}

}  // namespace

FileClash findOutputClash(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs) {
  std::vector<FileIdentity> inputIds;
  for (const NamedFile& input : inputs) inputIds.push_back(identify(input.path));
  std::vector<FileIdentity> outputIds;
  FileClash clash;
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    const FileIdentity id = identify(outputs[o].path);
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (sameIdentity(id, inputIds[i])) return FileClash{&outputs[o], &inputs[i], true};
    for (std::size_t p = 0; p < o; ++p)
      if (sameIdentity(id, outputIds[p])) return FileClash{&outputs[o], &outputs[p], false};
    outputIds.push_back(id);
  }
  return clash;
}

}  // namespace zentrik
