/*
 * Seals strings with Windows DPAPI and opens them again; both directions mix in the same entropy
 * from the settings, so a value sealed under one entropy does not open under another.
 */
#include <windows.h>
#include <dpapi.h>

#include "base/build_settings.hpp"
#include "platform/windows/win_text.hpp"
#include "station/credentials.hpp"

namespace station::platform {

namespace {
// Copies nothing: the blob points at the view's own bytes, and the const_cast is there because
// DATA_BLOB has no const pointer.
DATA_BLOB blobOf(std::string_view s) {
  return DATA_BLOB{static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}
}  // namespace

base::Result<std::string> protect(std::string_view plain) {
  DATA_BLOB in = blobOf(plain);
  DATA_BLOB entropy = blobOf(settings::dpapiEntropy());
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return winplat::lastError("CryptProtectData", GetLastError());
  }
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

std::optional<std::string> unprotect(std::string_view sealed) {
  DATA_BLOB in = blobOf(sealed);
  DATA_BLOB entropy = blobOf(settings::dpapiEntropy());
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The returned string is a separate copy, so the API's buffer is wiped before it goes back to
  // the heap.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace station::platform
