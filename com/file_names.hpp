// File names as the key pair object opens them.
//
// The core library opens key files through the C runtime it was built
// with. In the Winelib build that is the host's C library, which knows Unix
// paths only, so the Windows paths that callers give are translated here
// into the host's paths. A Windows build passes every name through as it is.
#pragma once

#include <string>

namespace varnel::com {

// For a name that may be key text in place of a file (Load, PublicKeyLoad):
// the host path when the name is that of an existing file, else the name
// unchanged.
std::string HostNameOfExistingFile(const std::string& name);

// For a file to be created (Save, PublicKeySave): the host path; the empty
// name (no file can be created) when the name does not translate.
std::string HostNameOfNewFile(const std::string& name);

}  // namespace varnel::com
