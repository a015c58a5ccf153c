// The command-line parser's two types, by name: the headers of the command
// line declare functions that take them. Only the files that set up a
// command's options include CLI11 itself: its header builds (and at exit
// destroys) its own copies of a dozen validators in every file that
// includes it.
#pragma once

namespace CLI {
class App;
class Option;
}  // namespace CLI
