// Test support: a fresh private folder under $TMPDIR (else /tmp), removed with everything in it
// (read-only parts too) when the object goes. Every library's tests use this one.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quor::testing_support {

// The folder test scratch goes under: TMPDIR when it names one, else /tmp.
inline std::string ScratchRoot() {
  const char* tmp = ::getenv("TMPDIR");
  std::string root = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// A name pattern for mkdtemp or mkstemp under ScratchRoot:
//   std::string pattern = ScratchPattern("quor-zip");  // "$TMPDIR/quor-zip-XXXXXX"
//   ::mkdtemp(pattern.data());
inline std::string ScratchPattern(std::string_view prefix) {
  return ScratchRoot() + "/" + std::string(prefix) + "-XXXXXX";
}

// The folder a test's Unix sockets go under: ScratchRoot when a socket's path below it fits the
// 107 bytes of a socket's address with room for a folder and a name, else /tmp.
//   TempDir runtime("quor-runtime", SocketScratchRoot());  // runtime.Path() + "/wayland-0" fits
inline std::string SocketScratchRoot() {
  constexpr std::size_t kAddressBytes = 107;
  constexpr std::size_t kRoom = 48;  // "/quor-runtime-XXXXXX/wayland-live" and more
  std::string root = ScratchRoot();
  return root.size() + kRoom <= kAddressBytes ? root : "/tmp";
}

// The folder scratch goes under when another account must enter it (a test run as root that
// starts a program as nobody, say): ScratchRoot when every folder on its real path, itself
// included, lets others search it (o+x), else /tmp. The modes of TMPDIR and its parents are
// left as the user made them: a private TMPDIR (mktemp -d makes it 0700) means /tmp.
//   TempDir given("quor-config", SharedScratchRoot());  // nobody reaches given.Path()
inline std::string SharedScratchRoot() {
  const std::string root = ScratchRoot();
  char* real = ::realpath(root.c_str(), nullptr);
  if (real == nullptr) return "/tmp";
  std::string folder = real;
  ::free(real);
  for (;;) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        (info.st_mode & S_IXOTH) == 0) {
      return "/tmp";
    }
    if (folder == "/") return root;
    folder.erase(folder.find_last_of('/'));
    if (folder.empty()) folder = "/";
  }
}

//   TempDir dir("quor-zip");
//   const std::string file = dir.Write("a.txt", "bytes");  // dir.Path() + "/a.txt"
class TempDir {
 public:
  // Under `root` (ScratchRoot unless given).
  explicit TempDir(std::string_view prefix = "quor-test", const std::string& root = {}) {
    std::string pattern =
        root.empty() ? ScratchPattern(prefix) : root + "/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { Remove(); }

  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string operator/(std::string_view name) const { return File(name); }

  // Writes a file byte for byte, making its parent folders; an executable one is a stand-in
  // program. Returns the file's path.
  std::string Write(std::string_view name, std::string_view bytes, bool executable = false) const {
    const std::filesystem::path file = File(name);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (executable) ::chmod(file.c_str(), 0755);
    return file.string();
  }

  std::string Read(std::string_view name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  // Tests make folders unreadable or unwritable on purpose; give them back to the owner first.
  void Remove() const {
    std::error_code ignored;
    ::chmod(path_.c_str(), 0700);
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
  }

  std::string path_;
};

}  // namespace quor::testing_support
