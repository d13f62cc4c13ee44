// Files of a test: a temporary folder of its own, removed with everything in it at the end,
// and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zeltest {

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content with bytes; false when the system did not take them whole.
inline bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.flush();
    return static_cast<bool>(out);
}

// A fresh folder named after stem, in base (the temporary folder when empty). Tests run in
// parallel processes, so no two share a path.
class TTempDir {
public:
    explicit TTempDir(const std::string& stem = "zeltest", const std::string& base = "")
    {
        const std::filesystem::path parent =
            base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base);
        std::string pattern = (parent / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
            FPath = pattern;
        else
            ADD_FAILURE() << "cannot make a temporary folder " << pattern;
    }
    ~TTempDir()
    {
        if (FPath.empty())
            return;
        std::error_code ignored;
        // A folder the test made read-only must not keep the rest alive.
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return FPath; }
    // The path of name inside the folder.
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

    // Writes a file below the folder (its sub-folders must exist).
    void Write(const std::string& name, const std::string& content) const { WriteFile(*this / name, content); }

    // The names in the folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(FPath, ignored))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string FPath;
};

}  // namespace zeltest
