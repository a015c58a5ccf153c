// What a shared build of the library exports: the declarations of the public
// headers, each of which opens its namespace as
//
//   namespace VARNEL_PUBLIC varnel {
//
// Everything else is built with hidden visibility and stays inside the
// library. A static build (the default) is the same code; the attribute then
// changes nothing.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VARNEL_PUBLIC [[gnu::visibility("default")]]
#else
#define VARNEL_PUBLIC
#endif
