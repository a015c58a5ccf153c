// The SSH signature operations of the command line (cli/cmd_sig.cpp), as
// `varnel sig OP` and as ssh-keygen's `-Y OP` spelling.
#pragma once

#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/parser.hpp"

namespace varnel::cli {

// One operation and its arguments, in ssh-keygen's terms.
struct SigRequest {
    std::string op;                    // sign, verify, find-principals, check-novalidate, match-principals
    std::string name_space;            // -n
    std::string file;                  // -f: the key (sign) or the allowed_signers file
    std::string principal;             // -I
    std::string signature;             // -s
    std::string revoked;               // -r
    std::vector<std::string> options;  // -O
    std::vector<std::string> files;    // what sign signs
    bool quiet = false;                // -q
    bool agent = false;                // -U: the key is in an agent
    bool overwrite = false;            // replace an existing FILE.sig
};

int RunSigRequest(const SigRequest& request, const Context& context);

void AddSigCommand(CLI::App& app, Context& context);

// True for a command line in ssh-keygen's -Y spelling (-Y first, or after
// -q); RunKeygenSpelling reads it as ssh-keygen's option parser does.
bool IsKeygenSpelling(const std::vector<std::string>& args);
int RunKeygenSpelling(const std::vector<std::string>& args, Context& context);

}  // namespace varnel::cli
