// What the program needs from Windows beyond the library's file layer: its
// arguments in UTF-8 (the names the library takes), standard output in
// binary mode, and a private temporary folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnel::cli {

// The program's arguments from the wide command line, each in UTF-8.
std::vector<std::string> Utf8Arguments();

// Standard output and error write their bytes unchanged (no LF to CR LF),
// so a key written to standard output is the same file on every system.
void UseBinaryStandardStreams();

// A new folder in the user's temporary folder that only the user may
// enter; its UTF-8 name. Removed by RemoveFolder.
std::optional<std::string> CreatePrivateTemporaryFolder();
void RemoveFolder(const std::string& name);

// Reads the whole file named in UTF-8 into `content`, then deletes it.
bool TakeFileContent(const std::string& name, std::string& content);

}  // namespace varnel::cli
