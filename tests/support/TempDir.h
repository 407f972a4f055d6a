// A temporary working directory for one test, removed with its content
// (files made immutable too, for a test run as root).
#ifndef TORVI_TEST_TEMP_DIR_H
#define TORVI_TEST_TEMP_DIR_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Makes a directory of its own under /tmp when constructed and deletes the whole tree when
// destroyed. The path is the only state: the helpers build full names from it and open files just
// for the length of a call. Copying is off, since two owners would delete the same tree.
class TempDir {
public:
    TempDir()
    {
        // A writable array, because mkdtemp puts the chosen name in place of the X's.
        char pattern[] = "/tmp/torvi-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_Path = made ? made : "";
    }
    ~TempDir()
    {
        // FTW_DEPTH visits a directory after its content, so it is empty when removed; FTW_PHYS
        // keeps the walk from following symbolic links.
        if (!m_Path.empty())
            nftw(m_Path.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string File(const std::string& name) const { return m_Path + "/" + name; }

    std::string Write(const std::string& name, const std::string& content) const
    {
        // The temporary stream closes at the end of this statement, before the caller gets the
        // path.
        std::ofstream(File(name), std::ios::binary) << content;
        return File(name);
    }

    bool Exists(const std::string& name) const { return access(File(name).c_str(), F_OK) == 0; }

    std::string Read(const std::string& name) const { return ReadFile(File(name)); }

    static std::string ReadFile(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Sets or clears the file's immutable flag (chattr +i); false where
    // the file system or the test's user cannot.
    static bool SetImmutable(const std::string& path, bool immutable)
    {
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        int flags = 0;
        bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        int wanted = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        // With the flag already as wanted, nothing is set: flags 0 and immutable false give wanted
        // 0, hence true.
        set = set && (wanted == flags || ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0);
        if (fd >= 0)
            close(fd);
        return set;
    }

private:
    static int Remove(const char* path, const struct stat* status, int, struct FTW*)
    {
        // An immutable file cannot be unlinked, so its flag goes first.
        if (S_ISREG(status->st_mode))
            SetImmutable(path, false);
        return ::remove(path);
    }

    std::string m_Path;
};

#endif
