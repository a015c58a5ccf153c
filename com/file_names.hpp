// File names as the key pair object opens them, from the BSTRs callers give.
//
// A Windows build of the core library takes names in UTF-8 and opens them
// through the wide Win32 calls, so a BSTR name is converted to UTF-8 and
// every name reaches the file it names. In the Winelib build the core opens
// files through the host's C library, which knows Unix paths only: the
// Windows paths callers give are translated into the host's paths.
//
// Each function reads the BSTR up to its first NUL.
#pragma once

#include <string>

#include "com/win.hpp"

namespace varnel::com {

// For a name that may be key text in place of a file (Load, PublicKeyLoad):
// the file's name as the core opens it when it names an existing file, else
// the text in the ANSI code page (key text, as the core reads it).
std::string NameOfExistingFileOrText(BSTR name);

// For a file to be created (Save, PublicKeySave): the name as the core
// opens it; the empty name (no file can be created) when it cannot be
// converted.
std::string NameOfNewFile(BSTR name);

}  // namespace varnel::com
