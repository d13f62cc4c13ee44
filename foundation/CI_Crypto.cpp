#include "foundation/CI_Crypto.h"

#include <algorithm>
#include <array>

namespace zel {

namespace {

// The three constants below are part of every stored password digest and every take-over
// code: changing any of them makes existing rights files and codes unusable.

// Output bytes: digits and ASCII letters, so a digest is a plain text everywhere (files,
// wide strings, the dump's escapes). It holds 47 values of the 200-value cycle that
// digest A's stepping falls into, so that stepping always ends.
constexpr std::array<uint8_t, 32> MakeOutputSet()
{
    std::array<uint8_t, 32> set{};
    auto add = [&set](int from, int to) {
        for (int c = from; c <= to; ++c)
            set[static_cast<size_t>(c) / 8] |= static_cast<uint8_t>(1u << (c % 8));
    };
    add('0', '9');
    add('A', 'Z');
    add('a', 'z');
    return set;
}
constexpr std::array<uint8_t, 32> OUTPUT_SET = MakeOutputSet();

// Added to every key byte before digest B's second pass.
constexpr uint8_t DIGEST_B_KEY_ADDEND = 0x35;
// Digest B's stepping into the output set; odd, so it reaches every byte value.
constexpr uint8_t DIGEST_B_STEP = 7;

// The key changes with every text byte: each key byte is XOR-ed with a counter that starts
// at the text byte and moves on whenever a key byte would become 0.
void UpdateKey(std::string& key, uint8_t start)
{
    uint8_t x = start;
    for (char& ch : key) {
        uint8_t b = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ x);
        while (b == 0) {
            ++x;
            b ^= x;
        }
        ch = static_cast<char>(b);
    }
}

uint8_t StepIntoSetA(uint8_t c)
{
    while (!IsDigestChar(c))
        c = static_cast<uint8_t>(c < 246 ? c + 9 : c + 8);
    return c;
}

uint8_t StepIntoSetB(uint8_t c)
{
    while (!IsDigestChar(c))
        c = static_cast<uint8_t>(c + DIGEST_B_STEP);
    return c;
}

}  // namespace

bool IsDigestChar(uint8_t value)
{
    return (OUTPUT_SET[value / 8] >> (value % 8)) & 1u;
}

std::string KeyedDigestA(std::string_view text, std::string_view key)
{
    if (text.empty() || key.empty())
        return {};
    std::string digest(text);
    std::string k(key);
    size_t kpos = 0;
    for (size_t i = 1; i <= digest.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(digest[i - 1]);
        UpdateKey(k, b);
        size_t s = b + i;
        if (s > 255)
            s -= 255;
        const uint8_t c = static_cast<uint8_t>(static_cast<uint8_t>(s) ^ static_cast<uint8_t>(k[kpos]));
        digest[i - 1] = static_cast<char>(StepIntoSetA(c));
        kpos = (kpos + 1) % k.size();
    }
    return digest;
}

bool KeyedDigestB(std::string& text, std::string_view key)
{
    if (text.empty() || key.empty())
        return false;
    std::string k(key);
    size_t kpos = 0;
    for (int pass = 1; pass <= 2; ++pass) {
        if (pass == 2) {
            for (char& ch : k)
                ch = static_cast<char>(static_cast<uint8_t>(ch) + DIGEST_B_KEY_ADDEND);
            std::reverse(text.begin(), text.end());
        }
        for (size_t i = 1; i <= text.size(); ++i) {
            const uint8_t b = static_cast<uint8_t>(text[i - 1]);
            UpdateKey(k, b);
            const uint8_t c =
                static_cast<uint8_t>((b + i) & 0xFF) & static_cast<uint8_t>(~static_cast<uint8_t>(k[kpos]));
            text[i - 1] = static_cast<char>(StepIntoSetB(c));
            kpos = (kpos + 1) % k.size();
        }
    }
    return true;
}

}  // namespace zel
