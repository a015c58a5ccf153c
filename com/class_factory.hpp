// The class object of Keys: created at the first request, cached for the
// life of the DLL, and counted on the module while anyone outside holds it.
#pragma once

#include "com/win.hpp"

namespace varnel::com {

// The cached class object's QueryInterface for `iid`; the object is created
// at the first call, under the module's lock.
HRESULT GetKeysClassObject(REFIID iid, void** out) noexcept;

// Drops the module's own reference to the cached class object (detach).
void ReleaseKeysClassObject() noexcept;

}  // namespace varnel::com
