// The Win32 and COM headers of the server, in one place, with the
// interface declarations generated from varnel.idl.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include "varnel_h.h"
