// A temporary working directory for one test, removed with its content.
#ifndef TORVI_TEST_TEMP_DIR_H
#define TORVI_TEST_TEMP_DIR_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <ftw.h>
#include <unistd.h>

// Makes a uniquely named directory on construction and deletes the whole tree on destruction;
// copying is disabled so that two objects never delete the same one.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/torvi-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_Path = made ? made : "";
    }
    ~TempDir()
    {
        // Depth-first order empties each directory before its own removal; FTW_PHYS removes
        // symbolic links themselves, not their targets.
        if (!m_Path.empty())
            nftw(m_Path.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string File(const std::string& name) const { return m_Path + "/" + name; }

    std::string Write(const std::string& name, const std::string& content) const
    {
        // The temporary stream closes at the semicolon, so the content is flushed before the path
        // is returned.
        std::ofstream(File(name), std::ios::binary) << content;
        return File(name);
    }

    bool Exists(const std::string& name) const { return access(File(name).c_str(), F_OK) == 0; }

    std::string Read(const std::string& name) const { return ReadFile(File(name)); }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    static int Remove(const char* path, const struct stat*, int, struct FTW*)
    {
        // A nonzero result ends the walk early.
        return ::remove(path);
    }

    std::string m_Path;
};

#endif
