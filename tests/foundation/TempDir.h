// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <cstdlib>

namespace zeltest {

class TTempDir {
public:
    TTempDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "zeltest-XXXXXX").string();
        if (::mkdtemp(templ.data()))
            FPath = templ;
    }
    ~TTempDir()
    {
        std::error_code ec;
        if (!FPath.empty()) {
            // Read-only entries must not keep the folder alive.
            std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                         ec);
            std::filesystem::remove_all(FPath, ec);
        }
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

    // Writes a file below the folder (sub-folders must exist).
    void Write(const std::string& name, const std::string& content) const
    {
        std::ofstream(FPath + "/" + name, std::ios::binary) << content;
    }

private:
    std::string FPath;
};

}  // namespace zeltest
