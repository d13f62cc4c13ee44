// The keys of the rights store's digests: PasswordKey (every stored password digest) and
// TakeOverKey (take-over codes). They are settings of the library, read once from the file
// KORA_SecCtx.ini beside the module that carries the store (libKORA.so). The file is in the
// system's settings text format, section SECCTX, keys PasswordKey and TakeOverKey, e.g.
//   [RIMA1.0.0.0]
//   [SECCTX]
//   PasswordKey=1;"the key";;0
// A missing or foreign file, a missing key or a value of another length than the built-in
// one (9 and 7 characters) keeps the built-in default and writes one log-book line.
#pragma once

#include <string>

namespace zel {

struct TACLKeys {
    std::string PasswordKey;  // 9 characters by default; rights files need the same value
    std::string TakeOverKey;  // 7 characters by default
};

constexpr const char* ACLKeysFileName = "KORA_SecCtx.ini";
constexpr const char* ACLKeysSection = "SECCTX";

TACLKeys DefaultACLKeys();
// The keys of a settings file; defaults for what it does not give.
TACLKeys ReadACLKeys(const std::string& path);
// The settings file beside this module.
std::string ACLKeysFile();
// The keys in force, read on first use.
const TACLKeys& ACLKeys();

}  // namespace zel
