// varnel krl create|query|show: key revocation lists as sshd's RevokedKeys
// reads them. create takes ssh-keygen -k's revocation files, query answers as
// ssh-keygen -Q does, show prints what ssh-keygen -Q -l prints.
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <varnel/certificate.hpp>
#include <varnel/files.hpp>
#include <varnel/key_files.hpp>
#include <varnel/krl.hpp>

#include "cli/cert_report.hpp"
#include "cli/commands.hpp"

namespace varnel::cli {

namespace {

// The largest revocation file read.
constexpr std::size_t kMaxSpecFileBytes = std::size_t{64} * 1024 * 1024;

struct CreateOptions {
    std::string output;
    std::string ca;
    std::vector<std::string> specs;
    std::string comment;
    std::uint64_t version = 0;
    bool update = false;
};

Result<std::string> ReadSpec(const std::string& file) {
    if (file == "-") {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        return text;
    }
    auto bytes = ReadWholeFile(file, kMaxSpecFileBytes);
    if (!bytes) return std::move(bytes).error();
    return std::string(bytes->begin(), bytes->end());
}

int RunCreate(const CreateOptions& options, const Context& context) {
    std::optional<SshKey> ca;
    const bool wildcard = options.ca == "none";
    if (!options.ca.empty() && !wildcard) {
        auto list = LoadPublicKeys(options.ca);
        if (!list || list->empty() || (*list)[0].certificate) {
            Complain(options.ca,
                     list ? std::string("no CA public key in the file") : list.error().Describe());
            return kExitFailed;
        }
        ca = (*list)[0].key;
    }
    Krl krl;
    if (options.update) {
        auto loaded = Krl::Load(options.output);
        if (!loaded) {
            Complain(options.output, loaded.error().Describe());
            return kExitFailed;
        }
        krl = std::move(*loaded);
        krl.generated = 0;
    }
    if (options.version != 0) krl.version = options.version;
    if (!options.comment.empty()) krl.comment = options.comment;
    for (const std::string& file : options.specs) {
        auto text = ReadSpec(file);
        if (!text) {
            Complain(file, text.error().Describe());
            return kExitFailed;
        }
        Notice(context, "Revoking from " + file);
        if (auto added = AddKrlSpec(krl, *text, ca, wildcard); !added) {
            Complain(file, added.error().detail);
            return kExitFailed;
        }
    }
    const Bytes bytes = krl.ToBytes();
    auto written = WriteFileAtomically(options.output, bytes, FilePermissions::WorldRead, true);
    if (!written) {
        Complain(options.output, written.error().Describe());
        return kExitFailed;
    }
    return kExitOk;
}

struct QueryOptions {
    std::string krl;
    std::vector<std::string> files;
};

int RunQuery(const QueryOptions& options) {
    auto krl = Krl::Load(options.krl);
    if (!krl) {
        Complain(options.krl, krl.error().Describe());
        return kExitFailed;
    }
    int status = kExitOk;
    for (const std::string& file : options.files) {
        auto list = LoadPublicKeys(file);
        if (!list || list->empty()) {
            Complain(file, list ? std::string("no public key in the file") : list.error().Describe());
            return kExitFailed;
        }
        const PublicKeyEntry& entry = (*list)[0];
        bool revoked = false;
        if (entry.certificate) {
            auto certificate = Certificate::FromBlob(*entry.certificate);
            if (!certificate) {
                Complain(file, certificate.error().Describe());
                return kExitFailed;
            }
            revoked = krl->IsRevoked(*certificate);
        } else {
            revoked = krl->IsRevoked(entry.key);
        }
        if (revoked) status = kExitFailed;
        Print(Shown(file) + (entry.comment.empty() ? "" : " (" + Shown(entry.comment) + ")") + ": " +
              (revoked ? "REVOKED" : "ok") + "\n");
    }
    return status;
}

int RunShowKrl(const std::string& file) {
    auto krl = Krl::Load(file);
    if (!krl) {
        Complain(file, krl.error().Describe());
        return kExitFailed;
    }
    Print(krl->Describe());
    return kExitOk;
}

}  // namespace

void AddKrlCommand(CLI::App& app, Context& context) {
    CLI::App* krl =
        app.add_subcommand("krl", "Key revocation lists (sshd's RevokedKeys): create, query, show");
    krl->require_subcommand(1);

    auto create = std::make_shared<CreateOptions>();
    CLI::App* create_command = krl->add_subcommand(
        "create", "Write a KRL from ssh-keygen -k revocation files (serial:, id:, key:, sha1:, ...)");
    create_command->add_option("-o,--output", create->output, "The KRL file to write")->required();
    create_command->add_option("--ca", create->ca,
                               "The CA public key that serial: and id: lines revoke under (none: any CA)");
    create_command->add_option("--comment", create->comment, "A comment stored in the KRL");
    create_command->add_option("-z,--version", create->version, "The KRL's version number");
    create_command->add_flag("-u,--update", create->update,
                             "Add to the existing KRL instead of starting anew");
    create_command
        ->add_option("SPEC", create->specs, "Revocation files or public key files; - reads standard input")
        ->required();
    create_command->callback([create, &context] { context.exit_status = RunCreate(*create, context); });

    auto query = std::make_shared<QueryOptions>();
    CLI::App* query_command =
        krl->add_subcommand("query", "Say for each key or certificate file whether the KRL revokes it");
    query_command->add_option("KRL", query->krl, "The KRL file")->required();
    query_command->add_option("FILE", query->files, "Public key or certificate files")->required();
    query_command->callback([query, &context] { context.exit_status = RunQuery(*query); });

    auto show = std::make_shared<std::string>();
    CLI::App* show_command = krl->add_subcommand(
        "show", "Print what the KRL revokes, one revocation a line as ssh-keygen -k reads them");
    show_command->add_option("KRL", *show, "The KRL file")->required();
    show_command->callback([show, &context] { context.exit_status = RunShowKrl(*show); });
}

}  // namespace varnel::cli
