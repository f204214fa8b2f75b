/*
 * Builds test fixtures on disk: the constructor makes a uniquely named folder, each helper joins
 * its relative path below it and creates missing parent folders, and the destructor removes the
 * whole tree, ignoring errors.
 */
#include "support/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vesk::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "vesk-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why a writable buffer is passed and
  // then kept as the path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& relative, const std::string& content) const {
  fs::path file = fs::path(path_) / relative;
  fs::create_directories(file.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, before the path is
  // returned; binary mode keeps bytes unchanged.
  std::ofstream(file, std::ios::binary) << content;
  return file.string();
}

std::string TempFolder::Write(const std::string& relative,
                              const std::vector<uint8_t>& content) const {
  return Write(relative, std::string(content.begin(), content.end()));
}

std::string TempFolder::MakeFolder(const std::string& relative) const {
  fs::path folder = fs::path(path_) / relative;
  fs::create_directories(folder);
  return folder.string();
}

std::string TempFolder::MakeSparse(const std::string& relative, uint64_t size) const {
  std::string path = Write(relative, "");
  // truncate extends the empty file to size without writing data, so it holds one hole.
  if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
    throw std::runtime_error("truncate failed: " + path);
  }
  return path;
}

std::string TempFolder::Place(const std::string& relative, Kind kind,
                              const std::vector<uint8_t>& content) const {
  fs::path path = fs::path(path_) / relative;
  // Parent folders are made for every kind here; Regular then goes through Write, which makes them
  // again harmlessly.
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Kind::Regular:
      return Write(relative, content);
    case Kind::Fifo:
      if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      break;
    case Kind::Folder:
      fs::create_directories(path);
      break;
    case Kind::DanglingLink:
      fs::create_symlink(fs::path(path_) / "nothing-here", path);
      break;
    case Kind::Device:
      // Device is placed as a symbolic link to /dev/zero, not as a device node.
      fs::create_symlink("/dev/zero", path);
      break;
  }
  return path.string();
}

const char* KindName(TempFolder::Kind kind) {
  switch (kind) {
    case TempFolder::Kind::Regular:
      return "Regular";
    case TempFolder::Kind::Fifo:
      return "Fifo";
    case TempFolder::Kind::Folder:
      return "Folder";
    case TempFolder::Kind::DanglingLink:
      return "DanglingLink";
    case TempFolder::Kind::Device:
      return "Device";
  }
  return "";
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // When the file cannot be opened, rdbuf gives no data, so content stays empty.
  content << in.rdbuf();
  return content.str();
}

}  // namespace vesk::test
