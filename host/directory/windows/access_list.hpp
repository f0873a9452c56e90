// The check of a host directory file's owner and access list, apart from reading them from the
// file, so that entries no file system under test keeps can be checked too.
#pragma once

#include <windows.h>

#include <string>

namespace quorvane::host {

// Throws Error (QV_E_UNSAFE_FILE) unless owner is the current user, the system or the
// administrators and dacl lets no other account read or write the file: no entry that can grant
// access (plain, callback or object entries) gives another account such a right. file names the
// file in the message.
void require_private_security(const std::string& file, PSID owner, PACL dacl);

}  // namespace quorvane::host
