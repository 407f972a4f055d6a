// A fresh directory under $TMPDIR (or /tmp), removed with its files.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace simtest {

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one; otherwise the directory would land in the
    // root.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/torvi-sim-test-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs a writable buffer that ends in
    // NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~ScratchDir() {
    // Empty means that mkdtemp() failed and there is nothing to remove.
    if (path_.empty()) return;
    if (DIR* dir = ::opendir(path_.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Entries are unlinked without descending, so tests should put files and links here, not
        // directories; rmdir() needs it empty.
        if (name != "." && name != "..") ::unlink((path_ + "/" + name).c_str());
      }
      ::closedir(dir);
    }
    ::rmdir(path_.c_str());
  }
  // A copy would remove the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace simtest
