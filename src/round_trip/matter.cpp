/*
 * Seals a matter into a file with AES-256-GCM and opens it again. A save turns the matter into
 * JSON, encrypts it under the store's key with a fresh nonce and puts the file in place under the
 * matter's id. A load goes the other way and returns a matter only when the tag, the JSON and the
 * id inside all hold. The id is part of the authenticated data, so sealing and opening must be
 * given the same one. The buffers with plain JSON are wiped after use.
 */
#include "round_trip/matter.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <limits>
#include <memory>

#include "platform/files.h"
#include "round_trip/crypto.h"

namespace qlx {
namespace {

// A file is these five bytes, the nonce, the sealed JSON and the tag. GCM keeps the length of the
// text, so 100 bytes of JSON make a file of 17 + 100 + 16 = 133 bytes.
constexpr std::string_view kMagic = "QLXK1";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = kMagic.size() + kNonceSize;  // 17
// Binds every file to its matter id, so a file copied onto another id's name does not open.
constexpr std::string_view kAssociatedDataPrefix = "qlx-matter-v1:";
// The prefix goes into the tag of each file, so changing it would keep files already saved from
// opening.
static_assert(kAssociatedDataPrefix.size() == 14);
// The cipher's length arguments are ints.
constexpr std::size_t kMaxSealedSize = std::numeric_limits<int>::max();

std::string associated_data(std::string_view id) {
  return std::string(kAssociatedDataPrefix) + std::string(id);
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes_of(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

// Seals `plain` into `out` (which holds room for it) and writes the tag.
bool seal(const MatterKey& key, const unsigned char* nonce, std::string_view aad,
          std::string_view plain, unsigned char* out, unsigned char* tag) {
  if (plain.size() > kMaxSealedSize) return false;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The order matters: the cipher comes first, then the nonce length, and only then the key and
  // the nonce that is read at that length. The associated data goes in with a null output, so it
  // is authenticated but not encrypted. The chain stops at the first step that fails, and the tag
  // exists only after the final step.
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
         EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes_of(aad), static_cast<int>(aad.size())) ==
             1 &&
         (plain.empty() || EVP_EncryptUpdate(ctx.get(), out, &n, bytes_of(plain),
                                             static_cast<int>(plain.size())) == 1) &&
         EVP_EncryptFinal_ex(ctx.get(), out + plain.size(), &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
}

// Opens a sealed text; nullopt when the tag does not match (another key, another id, or changed
// bytes). The library compares tags in constant time.
std::optional<std::string> open_sealed(const MatterKey& key, const unsigned char* nonce,
                                       std::string_view aad, std::string_view sealed,
                                       const unsigned char* tag) {
  if (sealed.size() > kMaxSealedSize) return std::nullopt;
  std::string plain(sealed.size(), '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  std::array<unsigned char, kTagSize> expected;
  std::copy(tag, tag + kTagSize, expected.begin());
  // Decrypted bytes reach the buffer before the tag is checked. EVP_DecryptFinal_ex makes that
  // check, so they must not be used until it returns 1.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
      (sealed.empty() || EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &n, bytes_of(sealed),
                                           static_cast<int>(sealed.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, expected.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + plain.size(), &n) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

Error damaged() {
  return fail(std::string(kMatterDamaged));
}

}  // namespace

// The keys must match those matter_from_json_text looks up, and their order is the order of its
// array form.
Result<std::string> matter_to_json_text(const Matter& matter) {
  JsonWriter w;
  w.begin_object()
      .key("id")
      .string(matter.id)
      .key("name")
      .string(matter.name)
      .key("created")
      .u64(matter.created)
      .key("lastUsed")
      .u64(matter.last_used)
      .key("mapping")
      .value(matter.mapping)
      .end_object();
  if (!w.ok()) return fail("the matter holds text that is not valid UTF-8");
  return w.take();
}

Result<Matter> matter_from_json_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return parsed.take_error();
  const Json& v = *parsed;
  const Json *id = nullptr, *name = nullptr, *created = nullptr, *last_used = nullptr,
             *mapping = nullptr;
  // Further members of an object are ignored, while an array must have exactly five values, since
  // only their position tells them apart.
  if (v.is_object()) {
    id = find_member(v, "id");
    name = find_member(v, "name");
    created = find_member(v, "created");
    last_used = find_member(v, "lastUsed");
    mapping = find_member(v, "mapping");
    if (!id || !name || !created || !last_used || !mapping) return fail("a member is missing");
  } else if (v.is_array() && v.size() == 5) {
    id = &v[0];
    name = &v[1];
    created = &v[2];
    last_used = &v[3];
    mapping = &v[4];
  } else {
    return fail("not a matter");
  }
  auto id_text = read_string(*id, "id");
  if (!id_text) return id_text.take_error();
  auto name_text = read_string(*name, "name");
  if (!name_text) return name_text.take_error();
  auto created_ms = read_u64(*created, "created");
  if (!created_ms) return created_ms.take_error();
  auto last_used_ms = read_u64(*last_used, "lastUsed");
  if (!last_used_ms) return last_used_ms.take_error();
  // The mapping is copied in as it stands, with no check of its form.
  return Matter{std::move(*id_text), std::move(*name_text), *created_ms, *last_used_ms, *mapping};
}

// Accepts sixteen hexadecimal digits in either case. They leave no room for a slash or a dot,
// which matters because the id becomes a file name.
Status check_matter_id(std::string_view id) {
  auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (id.size() != 16) return fail(std::string(kUnknownMatter));
  for (char c : id) {
    if (!is_hex(c)) return fail(std::string(kUnknownMatter));
  }
  return {};
}

Result<std::filesystem::path> matter_path(const MatterStore& store, std::string_view id) {
  if (auto checked = check_matter_id(id); !checked) return checked.take_error();
  const auto& dir = store.key_dir();
  if (!dir) return fail(std::string(kKeyFolderNotSetUp));
  return *dir / (std::string(id) + ".bin");
}

// Takes no lock itself. apply_worker_mapping holds the store's lock from its load to this save, so
// another holder of the lock cannot save in between.
Status encode_matter(MatterStore& store, const Matter& matter) {
  std::array<unsigned char, kNonceSize> nonce;
  // GCM must not see the same nonce twice under one key, so each save draws a new one, even for an
  // unchanged matter.
  if (!fill_random_bytes(nonce)) return fail(std::string(kNoRandomNumbers));
  auto json = matter_to_json_text(matter);
  if (!json) return fail("Cannot save the codes: " + json.error());
  auto key = store.key();
  if (!key) {
    OPENSSL_cleanse(json->data(), json->size());
    return key.take_error();
  }
  const std::string aad = associated_data(matter.id);
  std::string file(kHeaderSize + json->size() + kTagSize, '\0');
  std::copy(kMagic.begin(), kMagic.end(), file.begin());
  std::copy(nonce.begin(), nonce.end(), bytes_of(file) + kMagic.size());
  const bool sealed = seal(*key, nonce.data(), aad, *json, bytes_of(file) + kHeaderSize,
                           bytes_of(file) + kHeaderSize + json->size());
  // Wiped before the result is looked at, so a failed encryption leaves no plain text in this
  // buffer either.
  OPENSSL_cleanse(json->data(), json->size());
  if (!sealed) return fail("Could not encrypt");

  // The id names the temporary file as well as the final one, so it is checked before either is
  // touched.
  auto final_path = matter_path(store, matter.id);
  if (!final_path) return final_path.take_error();
  const std::filesystem::path dir = final_path->parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("Cannot write the key folder: " + ec.message());
  // Written and flushed beside the final name, then renamed over it: readers and a crash see the
  // old file or the new one, never a torn one.
  const std::filesystem::path temp = dir / ("." + matter.id + ".tmp");
  if (auto replaced = platform::replace_file(temp, *final_path, file); !replaced) {
    return fail("Cannot save the codes: " + replaced.error());
  }
  return {};
}

Result<Matter> decode_matter(MatterStore& store, std::string_view id, std::string_view file_bytes) {
  // Checked before the key is asked for, so a file of another kind is turned away without it.
  if (file_bytes.size() < kHeaderSize || file_bytes.substr(0, kMagic.size()) != kMagic) {
    return damaged();
  }
  auto key = store.key();
  if (!key) return key.take_error();
  // A file of 17 to 32 bytes has a full header but no room for the tag; without this check the
  // subtraction below would wrap around.
  if (file_bytes.size() < kHeaderSize + kTagSize) return damaged();
  const std::string_view sealed =
      file_bytes.substr(kHeaderSize, file_bytes.size() - kHeaderSize - kTagSize);
  auto plain = open_sealed(*key, bytes_of(file_bytes) + kMagic.size(), associated_data(id), sealed,
                           bytes_of(file_bytes) + file_bytes.size() - kTagSize);
  if (!plain) return damaged();
  auto matter = matter_from_json_text(*plain);
  OPENSSL_cleanse(plain->data(), plain->size());
  // The tag already ties the file to the id asked for; this holds the id stored in the JSON to it
  // as well, letter case included.
  if (!matter || matter->id != id) return damaged();
  return matter;
}

Result<Matter> load_matter(MatterStore& store, std::string_view id) {
  auto path = matter_path(store, id);
  if (!path) return path.take_error();
  auto bytes = platform::read_whole_file(*path);
  // A failed read gives this one message whatever its cause, while a malformed id or a key folder
  // not set up keeps its own message from matter_path.
  if (!bytes) return fail(std::string(kMatterGone));
  return decode_matter(store, id, *bytes);
}

}  // namespace qlx
