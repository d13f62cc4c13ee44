// Load time of rights files: a file of N hive and relation entries against one of 4 N,
// loaded into a store that already holds a record of each kind, as a ratio of the time per
// entry. A load that matches entries in time independent of the store's size gives about
// 1; one that scans the store per entry gives about 4 and more.
#include "foundation/BIXFileStream.h"
#include "secctx/ACLRep.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace zel;

namespace {

void Le32(std::string& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void Field(std::string& out, const std::string& text)
{
    Le32(out, static_cast<uint32_t>(text.size() + 1));
    out += text;
    out.push_back('\0');
}

std::string RightsFile(uint32_t n)
{
    std::string file;
    Le32(file, 100000000);  // the version as two words
    Le32(file, 0);
    Le32(file, 1);
    Le32(file, n);
    for (uint32_t i = 0; i < n; ++i) {
        Le32(file, i);
        Le32(file, 2000123001u);
        for (int acb = 0; acb < 4; ++acb)
            Field(file, "swRead");
        Le32(file, 0);
        Le32(file, 0);
        Le32(file, 0);
    }
    Le32(file, 0);
    Le32(file, n);
    for (uint32_t i = 0; i < n; ++i) {
        Le32(file, 1);
        Le32(file, i);
        Le32(file, 3);
    }
    return file;
}

// Seconds for one load of the file into a store that holds one hive and one relation.
double LoadSeconds(const std::string& file)
{
    auto store = TACLRep::Create(std::make_shared<TACLOwnerLink>());
    store->FindOrAddHive(7, 2000123001u);
    store->FindOrAddRelation(1, 5, 3);
    auto stream = TMemoryStream::Create(file);
    const auto start = std::chrono::steady_clock::now();
    if (!store->LoadFromStream(stream.Get()))
        std::fprintf(stderr, "load failed\n");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Best(const std::string& file, int runs)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, LoadSeconds(file));
    return best;
}

}  // namespace

int main()
{
    constexpr uint32_t n = 50000;
    const std::string small = RightsFile(n);
    const std::string large = RightsFile(4 * n);
    const double reference = Best(small, 5);
    const double measured = Best(large, 5);
    const double ratio = measured / (4 * reference);
    std::printf("rights file load: %u entries %.1f ms, %u entries %.1f ms\n", 2 * n, reference * 1e3, 8 * n,
                measured * 1e3);
    std::printf("time per entry, 4x the entries against 1x: %.2f (about 1 when each entry costs the same)\n", ratio);
    return ratio < 2.0 ? 0 : 1;
}
