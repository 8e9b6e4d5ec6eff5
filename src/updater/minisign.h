// Checking a minisign signature: Ed25519 over the file itself (the legacy "Ed" form) or over its
// BLAKE2b-512 digest (the prehashed "ED" form), plus the signature over the trusted comment, all
// against one public key. There is no way to skip the check.
#pragma once

#include <string_view>

#include "base/result.h"

namespace qlx::updater {

// `signature` is the text of a .minisig file (four lines: untrusted comment, signature, trusted
// comment, global signature); `public_key` is the base64 key line of a minisign public key, or
// the whole .pub file. Success only when every part checks out.
Status verify_minisign(std::string_view data, std::string_view signature,
                       std::string_view public_key);

}  // namespace qlx::updater
