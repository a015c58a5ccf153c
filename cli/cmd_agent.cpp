// varnel agent list|add|remove|remove-all|lock|unlock: the keys of the SSH
// agent at SSH_AUTH_SOCK. The lines, messages and exit statuses are
// ssh-add's (-l, -L, -d, -D, -x, -X), so that scripts written for it read
// these too; add takes a key of any format the program reads.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <varnel/agent.hpp>
#include <varnel/files.hpp>
#include <varnel/key_files.hpp>

#include "cli/commands.hpp"
#include "cli/passphrase.hpp"

namespace varnel::cli {
namespace {

// ssh-add's statuses: 1 for a request that failed, 2 for no agent.
constexpr int kExitNoAgent = 2;
constexpr int kTries = 3;  // pass phrase tries on the terminal, as elsewhere
// A certificate line is a few KiB at most (a 16384-bit RSA key and its CA's).
constexpr std::size_t kMaxCertificateFile = std::size_t{64} * 1024;

using Json = nlohmann::ordered_json;

// CLI11 fills this while it parses the command line, and the callback of the one chosen subcommand
// reads it. All the subcommands bind to the same object, so a field means something only to those
// that register it: files to add and remove, public_lines and json to list, lifetime and confirm
// to add.
struct AgentOptions {
    std::vector<std::string> files;
    // Has no effect together with json, which RunList tests first.
    bool public_lines = false;
    bool json = false;
    // Empty without -t, and then no lifetime is asked of the agent. The option is registered with
    // the range 1 to 999999999, which fits the 32 bits that RunAgentAdd casts it to.
    std::optional<int> lifetime;
    bool confirm = false;
    // For lock and unlock this file holds the agent's lock password, not the pass phrase of a key.
    std::string passphrase_file;
};

// Status messages go to standard error, which leaves standard output to the key lines and JSON
// that scripts read.
void AgentSay(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

// The indent of -1 keeps each object on one line. Key comments may hold bytes that are not UTF-8;
// the replace handler turns those into U+FFFD, where the default handler would throw.
void PrintJson(const Json& object) {
    Print(object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

// The agent, or ssh-add's words for why there is none.
std::optional<AgentClient> Agent(bool json) {
    // Both outcomes end here: the caller gets a connected client, or nothing once the reason has
    // been reported. Callers only have to turn the empty result into kExitNoAgent.
    auto agent = AgentClient::Connect();
    if (agent) return std::move(*agent);
    // The plain-text cases are told apart by the exact wording of error.detail. If the library
    // rewords that text, an unset SSH_AUTH_SOCK falls through to the general message below.
    const Error& error = agent.error();
    if (json) {
        PrintJson(Json{{"error", std::string(ReasonToken(error.reason))}, {"message", error.Describe()}});
    } else if (error.detail == "SSH_AUTH_SOCK is not set") {
        AgentSay("Could not open a connection to your authentication agent.");
    } else {
        AgentSay("Error connecting to agent: " + error.detail);
    }
    return std::nullopt;
}

// Looks for an exact match, so every certificate type needs a row of its own beside its plain
// type. The returned view points to a string literal and stays valid after the call.
std::string_view DisplayNameOf(std::string_view type) {
    static const std::pair<std::string_view, std::string_view> kNames[] = {
        {"ssh-rsa", "RSA"},
        {"ssh-dss", "DSA"},
        {"ecdsa-sha2-nistp256", "ECDSA"},
        {"ecdsa-sha2-nistp384", "ECDSA"},
        {"ecdsa-sha2-nistp521", "ECDSA"},
        {"ssh-ed25519", "ED25519"},
        {"sk-ecdsa-sha2-nistp256@openssh.com", "ECDSA-SK"},
        {"sk-ssh-ed25519@openssh.com", "ED25519-SK"},
        {"ssh-rsa-cert-v01@openssh.com", "RSA-CERT"},
        {"ssh-dss-cert-v01@openssh.com", "DSA-CERT"},
        {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ECDSA-CERT"},
        {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ECDSA-CERT"},
        {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ECDSA-CERT"},
        {"ssh-ed25519-cert-v01@openssh.com", "ED25519-CERT"},
        {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "ECDSA-SK-CERT"},
        {"sk-ssh-ed25519-cert-v01@openssh.com", "ED25519-SK-CERT"},
    };
    for (const auto& [name, display] : kNames) {
        if (name == type) return display;
    }
    // A type without a row is still listed, under this word, rather than left out.
    return "unknown";
}

// The size of a key the program does not read itself, from its type alone
// (0 when the type does not tell).
int BitsOf(const AgentIdentity& identity) {
    if (identity.key) return identity.key->Bits();
    const std::string type = identity.TypeName();
    if (type.find("ed25519") != std::string::npos || type.find("nistp256") != std::string::npos) return 256;
    if (type.find("nistp384") != std::string::npos) return 384;
    if (type.find("nistp521") != std::string::npos) return 521;
    return 0;
}

// Returns 2 without an agent, and 1 when the request fails or, in the text modes, when the agent
// holds nothing. In JSON mode errors are printed as an object on standard output too, so a reader
// must look for "error" before it takes a line for a key.
int RunList(const AgentOptions& options) {
    auto agent = Agent(options.json);
    if (!agent) return kExitNoAgent;
    auto identities = agent->ListIdentities();
    if (!identities) {
        if (options.json) {
            PrintJson(Json{{"error", std::string(ReasonToken(identities.reason()))},
                           {"message", identities.error().Describe()}});
        } else {
            AgentSay("error fetching identities: " + identities.error().Describe());
        }
        return kExitFailed;
    }
    // With --json an empty agent is no failure: the loop below then prints nothing and the status
    // is 0. The text modes keep ssh-add's status 1 for it.
    if (identities->empty() && !options.json) {
        Print("The agent has no identities.\n");
        return kExitFailed;
    }
    for (const AgentIdentity& identity : *identities) {
        const std::string type = identity.TypeName();
        const std::string fingerprint = identity.Fingerprint().ToString();
        if (options.json) {
            Json object{{"type", type},
                        {"display", std::string(DisplayNameOf(type))},
                        {"bits", BitsOf(identity)},
                        {"fingerprint", fingerprint},
                        {"comment", identity.comment}};
            // Present only for a key the library could parse, so readers of the JSON must treat
            // this field as optional.
            if (identity.key) object["openssh"] = OpenSshPublicLine(*identity.key, false);
            PrintJson(object);
        } else if (options.public_lines) {
            Print(identity.PublicLine() + "\n");
        } else {
            // Gives for instance "256 FINGERPRINT me@host (ED25519)", with size 0 and "unknown"
            // for a type that neither helper recognises.
            Print(std::to_string(BitsOf(identity)) + " " + fingerprint + " " + identity.comment + " (" +
                  std::string(DisplayNameOf(type)) + ")\n");
        }
    }
    return kExitOk;
}

// The pass phrase of --passphrase-file or the environment, when one is given.
bool GivenPassphrase(const AgentOptions& options, const Context& context,
                     std::optional<SecureString>& given) {
    // On success `given` may still be empty, meaning that no source was named and the key loaders
    // may prompt. False means the error has been reported and the command should stop.
    std::string error;
    if (!ChoosePassphrase(options.passphrase_file, context.env.read, given, error)) {
        Complain("", error);
        return false;
    }
    return true;
}

// The private key of FILE: the given pass phrase, else asked on the
// terminal (only for an encrypted file) while it is wrong.
Result<SshKey> ReadPrivateKey(const std::string& file, const std::optional<SecureString>& given) {
    // A pass phrase given in advance is tried once only, since another round would offer the same
    // one again.
    if (given) return LoadPrivateKey(file, [&](const KeyFileInfo&) { return given; });
    // The first load passes no pass phrase source, so a file that is not encrypted never leads to
    // a question. PassphraseMissing is the one result that goes on to the prompt; success and
    // other errors are returned as they are.
    auto key = LoadPrivateKey(file);
    if (key || key.reason() != Reason::PassphraseMissing || !CanPrompt()) return key;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::optional<SecureString> asked = PromptPassphrase("Enter pass phrase for " + file + ": ");
        // No entry ends the asking. `key` still holds the last failure: PassphraseMissing on the
        // first round, a wrong pass phrase on a later one.
        if (!asked) break;
        auto tried = LoadPrivateKey(file, [&](const KeyFileInfo&) { return std::move(asked); });
        // Both reasons earn another try. Anything else, success or an error that a new pass phrase
        // would not cure, leaves the loop at once.
        const bool wrong = !tried && (tried.reason() == Reason::PassphraseWrong ||
                                      tried.reason() == Reason::PassphraseWrongOrDamaged);
        if (!wrong) return tried;
        // Said after the first and second try only. After the third the loop ends and the caller
        // reports the error kept in `key`, so the user does not read "try again" with no prompt
        // following.
        if (attempt + 1 < kTries) Complain(file, "wrong pass phrase; try again");
        key = std::move(tried);
    }
    return key;
}

// Replaces only the message for a missing pass phrase, to name the ways of giving one. Other
// errors keep the library's own description.
std::string LoadMessage(const Error& error) {
    if (error.reason == Reason::PassphraseMissing)
        return "encrypted; no pass phrase given: use --passphrase-file, VARNEL_PASSPHRASE, or run it on a "
               "terminal";
    return error.Describe();
}

// The certificate beside a key, as ssh-add finds it: FILE-cert.pub, or
// for a file with an extension (key.ppk) also key-cert.pub. Given to the
// agent with the key; false when one is there and cannot be given.
bool AddCertificateBeside(AgentClient& agent, const std::string& file, const SshKey& key,
                          const AgentConstraints& constraints) {
    // The order decides which certificate is used, as the first one found ends the search. For
    // "key.ppk" the names are "key.ppk-cert.pub", then "key-cert.pub"; for "id_rsa" there is just
    // "id_rsa-cert.pub".
    std::vector<std::string> names{file + "-cert.pub"};
    const std::size_t dot = file.find_last_of('.');
    const std::size_t slash = file.find_last_of('/');
    // The dot must belong to the file name and not to a folder. In "keys.d/id" the dot is at 4 and
    // the slash at 6, so nothing is cut off; without this test the name would become
    // "keys-cert.pub".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        names.push_back(file.substr(0, dot) + "-cert.pub");
    for (const std::string& name : names) {
        auto text = ReadWholeFile(name, kMaxCertificateFile);
        // Only a missing file moves on to the next name. A file that exists but cannot be read is
        // reported and ends the search, so it is not silently passed over.
        if (!text && text.reason() == Reason::NotFound) continue;
        if (!text) {
            Complain(name, text.error().Describe());
            return false;
        }
        std::string_view line(reinterpret_cast<const char*>(text->data()), text->size());
        // Only the first line counts. Without a line end find returns npos, and substr then keeps
        // the whole text.
        line = line.substr(0, line.find('\n'));
        auto certificate = Certificate::FromPublicLine(line);
        if (!certificate) {
            Complain(name, certificate.error().Describe());
            return false;
        }
        // "NAME (KEY ID)", as ssh-add names a certificate.
        std::string named = name;
        named.append(" (").append(certificate->Fields().key_id).append(")");
        // The certificate goes in with the same constraints as the plain key, so that a lifetime
        // or a confirmation asked for holds for both.
        if (auto added = agent.AddCertificate(key, *certificate, constraints); !added) {
            AgentSay("Certificate " + named + " add failed: " + added.error().Describe());
            return false;
        }
        AgentSay("Certificate added: " + named);
        return true;
    }
    // Having no certificate beside the key is the ordinary case and counts as success.
    return true;
}

// The pass phrase source is settled first and the agent next, so no key file is read and nothing
// is asked on the terminal when there is no agent. After that each file stands alone: a failure is
// reported and makes the final status 1, but the files after it are still tried.
int RunAgentAdd(const AgentOptions& options, const Context& context) {
    std::optional<SecureString> given;
    if (!GivenPassphrase(options, context, given)) return kExitFailed;
    auto agent = Agent(false);
    if (!agent) return kExitNoAgent;
    AgentConstraints constraints;
    if (options.lifetime) constraints.lifetime_seconds = static_cast<std::uint32_t>(*options.lifetime);
    constraints.confirm = options.confirm;
    int status = kExitOk;
    for (const std::string& file : options.files) {
        auto key = ReadPrivateKey(file, given);
        if (!key) {
            Complain(file, LoadMessage(key.error()));
            status = kExitFailed;
            continue;
        }
        if (auto added = agent->AddIdentity(*key, constraints); !added) {
            AgentSay("Could not add identity \"" + file + "\": " + std::string(ReasonText(added.reason())));
            status = kExitFailed;
            continue;
        }
        // A key without a comment is named by its file, so the parentheses are not left empty.
        AgentSay("Identity added: " + file + " (" + (key->Comment().empty() ? file : key->Comment()) + ")");
        if (status == kExitOk && !AddCertificateBeside(*agent, file, *key, constraints)) status = kExitFailed;
        if (constraints.lifetime_seconds)
            AgentSay("Lifetime set to " + std::to_string(*constraints.lifetime_seconds) + " seconds");
        if (constraints.confirm) AgentSay("The user must confirm each use of the key");
    }
    return status;
}

// The public key of FILE: a public key file, or FILE.pub beside a private
// key, or what a private key file shows in the clear (PuTTY, OpenSSH),
// else the private key itself.
Result<SshKey> ReadPublicKey(const std::string& file, const std::optional<SecureString>& given) {
    // A failure here is dropped on purpose, since FILE may well be a private key; the next source
    // is then tried. Of a file with several keys only the first is used.
    if (auto keys = LoadPublicKeys(file); keys && !keys->empty()) return (*keys)[0].key;
    if (auto keys = LoadPublicKeys(file + ".pub"); keys && !keys->empty()) return (*keys)[0].key;
    std::optional<SshKey> shown;
    // The pass phrase callback also serves as a probe. When the file shows its public key in the
    // clear, the key is copied to `shown` and the pass phrase is withheld, so a user who only
    // wants a key removed is not asked for it.
    auto key = LoadPrivateKey(file, [&](const KeyFileInfo& info) -> std::optional<SecureString> {
        if (info.public_key) {
            shown = info.public_key;
            return std::nullopt;
        }
        return given;
    });
    // Must come before the tests of `key`: withholding the pass phrase can make the load fail
    // although the public key has been found.
    if (shown) return std::move(*shown);
    // The file is encrypted and showed no public key, so it has to be decrypted after all.
    // ReadPrivateKey does the asking and the repeated tries.
    if (!key && key.reason() == Reason::PassphraseMissing) return ReadPrivateKey(file, given);
    if (!key) return key;
    // Removing needs the public half only, so the private half goes no further.
    return key->PublicOnly();
}

// Keeps the order and the statuses of RunAgentAdd: pass phrase source, agent, then each file by
// itself, with one failure enough for status 1.
int RunAgentRemove(const AgentOptions& options, const Context& context) {
    std::optional<SecureString> given;
    if (!GivenPassphrase(options, context, given)) return kExitFailed;
    auto agent = Agent(false);
    if (!agent) return kExitNoAgent;
    int status = kExitOk;
    for (const std::string& file : options.files) {
        auto key = ReadPublicKey(file, given);
        if (!key) {
            Complain(file, LoadMessage(key.error()));
            status = kExitFailed;
            continue;
        }
        if (auto removed = agent->RemoveIdentity(*key); !removed) {
            AgentSay("Could not remove identity \"" + file +
                     "\": " + std::string(ReasonText(removed.reason())));
            status = kExitFailed;
            continue;
        }
        AgentSay("Identity removed: " + file + " " + std::string(key->DisplayName()) + " (" +
                 (key->Comment().empty() ? "no comment" : key->Comment()) + ")");
    }
    return status;
}

int RunRemoveAll() {
    auto agent = Agent(false);
    if (!agent) return kExitNoAgent;
    if (!agent->RemoveAllIdentities()) {
        AgentSay("Failed to remove all identities.");
        return kExitFailed;
    }
    AgentSay("All identities removed.");
    return kExitOk;
}

// The lock password: the file's first line, else asked on the terminal
// (twice to lock).
std::optional<SecureString> LockPassword(const AgentOptions& options, bool lock) {
    // A named file settles the matter: when it cannot be read the command fails and does not fall
    // back to the terminal.
    if (!options.passphrase_file.empty()) {
        std::optional<SecureString> read;
        std::string error;
        if (!ReadPassphraseFile(options.passphrase_file, read, error)) {
            Complain(options.passphrase_file, error);
            return std::nullopt;
        }
        // An empty optional returned from here means failure to RunLock. A file that was read but
        // gave no value therefore becomes an empty password.
        if (!read) read.emplace();
        return read;
    }
    if (!CanPrompt()) {
        Complain("", "a lock password is asked on a terminal, or read with --passphrase-file");
        return std::nullopt;
    }
    std::optional<SecureString> first = PromptLine("Enter lock password: ");
    if (!first) return std::nullopt;
    // Only locking asks twice. A slip there would lock the agent with a password nobody knows,
    // whereas a slip while unlocking can be put right by running the command again.
    if (lock) {
        const std::optional<SecureString> again = PromptLine("Again: ");
        // A second entry that was broken off counts as a mismatch, so the agent is not locked on
        // one unconfirmed entry.
        if (!again || *again != *first) {
            AgentSay("Passwords do not match.");
            return std::nullopt;
        }
    }
    return first;
}

// Connects before it asks, so nobody types a password when there is no agent to receive it. An
// empty result from LockPassword has already been reported or was broken off by the user, hence no
// message here.
int RunLock(const AgentOptions& options, bool lock) {
    auto agent = Agent(false);
    if (!agent) return kExitNoAgent;
    const std::optional<SecureString> password = LockPassword(options, lock);
    if (!password) return kExitFailed;
    const Outcome done = lock ? agent->Lock(*password) : agent->Unlock(*password);
    // Completes both messages below: "Failed to unlock agent" and "Agent unlocked." when `lock` is
    // false.
    const std::string un = lock ? "" : "un";
    if (!done) {
        AgentSay("Failed to " + un + "lock agent: " + std::string(ReasonText(done.reason())));
        return kExitFailed;
    }
    AgentSay("Agent " + un + "locked.");
    return kExitOk;
}

}  // namespace

// The callbacks run during parsing, after this function has returned. Each holds its own copy of
// the shared pointer, which keeps the options alive, but `context` is held by reference and must
// outlive the parsing.
void AddAgentCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<AgentOptions>();
    CLI::App* group = app.add_subcommand("agent", "The keys of the SSH agent at SSH_AUTH_SOCK (as ssh-add)");
    // Exactly one subcommand is wanted, so a bare "agent" is a usage error.
    group->require_subcommand(1);

    CLI::App* list = group->add_subcommand("list", "The agent's keys, as ssh-add -l lists them");
    list->add_flag("-L,--public", options->public_lines, "Their public key lines instead (as ssh-add -L)");
    list->add_flag("--json", options->json, "One JSON object per key, one per line");
    list->callback([options, &context] { context.exit_status = RunList(*options); });

    CLI::App* add =
        group->add_subcommand("add", "Give the agent private keys of any format the program reads");
    // ExistingFile rejects a mistyped name during parsing, before any key has been given to the
    // agent.
    add->add_option("KEY", options->files, "Private key files")->required()->check(CLI::ExistingFile);
    AddNumberOption(*add, "-t,--lifetime", options->lifetime, 1, 999999999,
                    "Have the agent forget the keys after this many seconds");
    add->add_flag("-c,--confirm", options->confirm, "Have the agent ask before each use of the keys");
    AddPassphraseFileOption(*add, options->passphrase_file);
    add->callback([options, &context] { context.exit_status = RunAgentAdd(*options, context); });

    CLI::App* remove = group->add_subcommand("remove", "Take keys away from the agent (as ssh-add -d)");
    remove
        ->add_option("KEY", options->files, "Key files: public, or private (their .pub beside them is read)")
        ->required()
        ->check(CLI::ExistingFile);
    AddPassphraseFileOption(*remove, options->passphrase_file);
    remove->callback([options, &context] { context.exit_status = RunAgentRemove(*options, context); });

    CLI::App* remove_all =
        group->add_subcommand("remove-all", "Take every key away from the agent (ssh-add -D)");
    remove_all->callback([&context] { context.exit_status = RunRemoveAll(); });

    // `lock` is captured by value because the loop variable is gone by the time the callback runs.
    // The two commands can share one passphrase_file since only one of them can be chosen.
    for (const bool lock : {true, false}) {
        CLI::App* command = group->add_subcommand(
            lock ? "lock" : "unlock",
            lock ? "Lock the agent with a password (ssh-add -x)" : "Unlock the agent (ssh-add -X)");
        command
            ->add_option(
                "--passphrase-file", options->passphrase_file,
                "Read the lock password from the first line of this file (default: ask on the terminal)")
            ->check(CLI::ExistingFile);
        command->callback([options, &context, lock] { context.exit_status = RunLock(*options, lock); });
    }
}

}  // namespace varnel::cli
