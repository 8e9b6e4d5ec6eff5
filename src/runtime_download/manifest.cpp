/*
 * Turns the manifest text built into the program into at most one checked `Pin`.
 * `runtime_manifest` passes that text to `parse_runtime_manifest`, which picks this platform's
 * entry and leaves its fields to `read_pin`. Errors travel up as a `Result` and end in
 * `runtime_manifest`, which prints them and answers none, so its callers cannot tell a broken
 * manifest from an absent one.
 */
#include "runtime_download/manifest.h"

#include <cstdio>

#include "base/json.h"
#include "runtime_manifest_text.h"

namespace qlx::runtime_download {
namespace {

// Uppercase digits are refused; an accepted id holds no slash or dot, so it stays a single plain
// folder name.
bool is_lower_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<Pin> read_pin(const Json& entry) {
  if (!entry.is_object()) return fail("The runtime manifest's entry is not an object");
  Pin pin;
  const Json* id = find_member(entry, "id");
  const Json* url = find_member(entry, "url");
  const Json* size = find_member(entry, "size");
  const Json* sha256 = find_member(entry, "sha256");
  if (id == nullptr || url == nullptr || size == nullptr || sha256 == nullptr) {
    return fail("The runtime manifest's entry lacks id, url, size or sha256");
  }
  auto id_text = read_string(*id, "id");
  if (!id_text) return id_text.take_error();
  auto url_text = read_string(*url, "url");
  if (!url_text) return url_text.take_error();
  auto size_value = read_u64(*size, "size");
  if (!size_value) return size_value.take_error();
  auto digest = read_string(*sha256, "sha256");
  if (!digest) return digest.take_error();
  pin.id = *id_text;
  pin.url = *url_text;
  pin.size = *size_value;
  pin.sha256 = *digest;
  if (!is_lower_hex(pin.id, 16)) return fail("The runtime id is not 16 hexadecimal digits");
  if (!is_lower_hex(pin.sha256, 64)) return fail("The runtime digest is not 64 hexadecimal digits");
  const std::string tail = "/runtime/" + std::string(kPlatformKey) + "/" + pin.id + ".tar.zst";
  if (!pin.url.starts_with("https://") || !pin.url.ends_with(tail) ||
      pin.url.size() <= std::string_view("https://").size() + tail.size()) {
    return fail("The runtime address is not an HTTPS address of the runtime's archive");
  }
  return pin;
}

}  // namespace

Result<std::optional<Pin>> parse_runtime_manifest(std::string_view text) {
  auto manifest = parse_json(text);
  if (!manifest) return manifest.take_error();
  if (!manifest->is_object()) return fail("The runtime manifest is not an object");
  const Json* entry = find_member(*manifest, kPlatformKey);
  // A missing key is a success holding none, unlike a malformed entry, which is an error.
  if (entry == nullptr) return std::optional<Pin>();
  auto pin = read_pin(*entry);
  if (!pin) return pin.take_error();
  return std::optional<Pin>(std::move(pin).value());
}

const std::optional<Pin>& runtime_manifest() {
  // Initialised once even when threads race here; a failed parse is kept too and not tried again.
  static const std::optional<Pin> pin = [] {
    // A release build names the runtime archive it was made with (the build setting
    // QLX_RUNTIME_MANIFEST); without one it names none.
    if (kBuiltInManifestText.empty()) return std::optional<Pin>();
    auto parsed = parse_runtime_manifest(kBuiltInManifestText);
    if (parsed) return *parsed;
    // A build whose own manifest is broken downloads nothing rather than something unchecked.
    std::fprintf(stderr, "Runtime manifest: %s\n", parsed.error().c_str());
    return std::optional<Pin>();
  }();
  return pin;
}

}  // namespace qlx::runtime_download
