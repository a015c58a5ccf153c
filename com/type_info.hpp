// The type information of IKeys2 from the registered type library, loaded
// at the first need under the module's lock and shared by every object of
// the process, with a case-sensitive cache of the member names in front of
// the type information's own, case-insensitive lookup.
#pragma once

#include "com/win.hpp"

namespace varnel::com {

// The type information of IKeys2, IKeys' members included (borrowed: valid
// until the module is unloaded). Fails with the HRESULT of the library
// lookup when the library is not registered.
HRESULT KeysTypeInfo(LCID locale, ITypeInfo** borrowed);

// IDispatch::GetIDsOfNames for IKeys2.
HRESULT KeysIdsOfNames(LPOLESTR* names, UINT count, LCID locale, DISPID* ids);

// IDispatch::Invoke for IKeys2 on `object`.
HRESULT KeysInvoke(IKeys2* object, DISPID member, LCID locale, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError);

// Drops the cached type information (module detach).
void ReleaseKeysTypeInfo() noexcept;

}  // namespace varnel::com
