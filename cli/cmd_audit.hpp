// varnel audit: the command that finds weak, broken and exposed keys. It
// stands on the public library alone (<varnel/...>), as any program could.
#pragma once

#include "cli/parser.hpp"

namespace varnel::cli {

// Adds the audit subcommand; it leaves its exit status in `exit_status` and
// shows no progress when `quiet` is set.
void AddAuditCommand(CLI::App& app, int& exit_status, const bool& quiet);

}  // namespace varnel::cli
