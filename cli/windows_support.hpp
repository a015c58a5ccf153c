// What the program needs from Windows beyond the library's file seam: its
// arguments in UTF-8 (the names the library takes) and its standard
// streams in binary mode.
#pragma once

#include <string>
#include <vector>

namespace varnel::cli {

// The program's arguments from the wide command line, each in UTF-8.
std::vector<std::string> Utf8Arguments();

// Standard output and error write their bytes unchanged (no LF to CR LF),
// so a key written to standard output is the same file on every system.
void UseBinaryStandardStreams();

}  // namespace varnel::cli
