#pragma once
// Security descriptors for the folders the station makes: built from SDDL text, handed to
// CreateDirectoryW, and read back as SDDL (the tests compare that text; wine keeps Unix modes
// instead of access lists, so the descriptor itself is what can be checked there).
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/temp_dir.hpp"

namespace base::win {

// A self-relative security descriptor made from SDDL text. Owns its memory (LocalFree).
class SecurityDescriptor {
 public:
  // The descriptor the text describes; an error when the text is not valid SDDL.
  static Result<SecurityDescriptor> fromSddl(std::wstring_view sddl);

  SecurityDescriptor(SecurityDescriptor&& o) noexcept : sd_(std::exchange(o.sd_, nullptr)) {}
  SecurityDescriptor& operator=(SecurityDescriptor&& o) noexcept {
    if (this != &o) {
      reset();
      sd_ = std::exchange(o.sd_, nullptr);
    }
    return *this;
  }
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  ~SecurityDescriptor() { reset(); }

  [[nodiscard]] PSECURITY_DESCRIPTOR get() const { return sd_; }
  // Security attributes for a create call; valid while this descriptor lives.
  [[nodiscard]] SECURITY_ATTRIBUTES attributes() const { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), sd_, FALSE}; }

 private:
  explicit SecurityDescriptor(PSECURITY_DESCRIPTOR sd) : sd_(sd) {}
  void reset() {
    if (sd_) LocalFree(sd_);
    sd_ = nullptr;
  }
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

// The access list of `sd` as SDDL text ("D:P(A;OICI;FA;;;SY)..."); nothing when it cannot be
// converted.
std::optional<std::wstring> daclSddl(PSECURITY_DESCRIPTOR sd);

// The access list of the file or folder open as `handle`, as SDDL text (the handle needs
// READ_CONTROL).
Result<std::wstring> daclSddlOf(HANDLE handle);

// The SID of the user this process runs as, in its text form ("S-1-5-21-…").
Result<std::wstring> currentUserSid();

// A private folder's access list as SDDL: protected (nothing inherited from the folder above),
// full control for `userSid` and, with Admit::ownerAndAdmins, for the system (SY) and the built-in
// administrators (BA); each entry passed on to the files and folders made inside (OICI).
std::wstring privateDirSddl(std::wstring_view userSid, base::Admit admit);
// The descriptor a private folder of this user is made with (privateDirSddl of the current user).
Result<SecurityDescriptor> privateDirDescriptor(base::Admit admit);

// The access list of a folder for the system and the administrators alone (the elevated driver
// step's folder for the library it loads), with the same protection and inheritance.
inline constexpr std::wstring_view kAdminsOnlySddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The descriptor of kAdminsOnlySddl, which such a folder is made with.
Result<SecurityDescriptor> adminsOnlyDescriptor();

}  // namespace base::win
