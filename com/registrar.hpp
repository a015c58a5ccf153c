// Self-registration: the registry entries of the class and its ProgIDs
// under HKEY_CLASSES_ROOT, and the type library carried by the DLL.
#pragma once

#include "com/win.hpp"

namespace varnel::com {

// Writes the entries (the class id key is removed with everything below it
// first) and registers the type library. Returns the first failure.
HRESULT RegisterServer() noexcept;

// Removes the entries (HKCR\CLSID itself stays) and unregisters the type
// library. Returns S_OK.
HRESULT UnregisterServer() noexcept;

}  // namespace varnel::com
