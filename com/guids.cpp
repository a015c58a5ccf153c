// The class, interface and library identifiers, defined once from the
// file widl generates out of varnel.idl.
#include "com/win.hpp"

// widl writes the definitions as C source (varnel_i.c) for exactly this use.
#include "varnel_i.c"  // NOLINT(bugprone-suspicious-include)
