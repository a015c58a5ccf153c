// The class, interface and library identifiers, defined once from the
// file widl generates out of varnel.idl.
#include "com/win.hpp"

#include "varnel_i.c"
