/*
 * Answers questions about the running process from /proc/self, the dynamic loader's list of loaded
 * objects and the resource limits. ThisModuleFile finds the loaded object whose segments contain
 * ModuleMarker, a function of this file, and falls back to ExecutableFile when that object is the
 * program itself.
 */
#include "platform/Process.h"

#include <link.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zel {

std::string ExecutableFile()
{
    char buffer[PATH_MAX];
    // readlink adds no NUL, so the string is built from the returned length; -1 or 0 gives an
    // empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

namespace {

struct TModuleSearch {
    uintptr_t Address = 0;
    bool Found = false;
    bool IsProgram = false;
    std::string Name;
};

// Finds the loaded object whose segments hold the address.
int VisitModule(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<TModuleSearch*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        // dlpi_addr is the object's load offset, so start is the segment's place in memory;
        // returning 1 stops dl_iterate_phdr at the first match.
        if (search->Address >= start && search->Address < start + ph.p_memsz) {
            search->Found = true;
            search->Name = info->dlpi_name ? info->dlpi_name : "";
            // The main program is reported with an empty name.
            search->IsProgram = search->Name.empty();
            return 1;
        }
    }
    return 0;
}

void ModuleMarker() {}

}  // namespace

std::string ThisModuleFile()
{
    TModuleSearch search;
    search.Address = reinterpret_cast<uintptr_t>(&ModuleMarker);
    ::dl_iterate_phdr(&VisitModule, &search);
    if (!search.Found || search.IsProgram)
        return ExecutableFile();
    char resolved[PATH_MAX];
    // When realpath fails, the name stays as the loader reported it.
    if (::realpath(search.Name.c_str(), resolved))
        return resolved;
    return search.Name;
}

std::vector<std::string> ProcessArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t pos = 0;
    // Arguments are NUL-separated with a NUL after the last: "prog\0-v\0\0" gives "prog", "-v" and
    // one empty argument; the first, the program path, is then erased.
    while (pos < all.size()) {
        size_t end = all.find('\0', pos);
        if (end == std::string::npos)
            end = all.size();
        args.emplace_back(all, pos, end - pos);
        pos = end + 1;
    }
    if (!args.empty())
        args.erase(args.begin());
    return args;
}

uint64_t RaiseDescriptorLimit()
{
    rlimit limit{};
    // A failing getrlimit answers 0; a failing setrlimit leaves the old soft limit as the answer.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace zel
