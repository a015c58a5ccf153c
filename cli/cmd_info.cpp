// varnel info [--json] FILE...: what each key file is.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/key_report.hpp"
#include "cli/passphrase.hpp"

namespace varnel::cli {

namespace {

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    std::string passphrase_file;
};

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

Json FailureJson(const std::string& file, Status status) {
    Json object;
    object["file"] = file;
    object["ok"] = false;
    object["status"] = status;
    object["error"] = ErrorMessage(status);
    return object;
}

Json ReportJson(const std::string& file, const LoadedKey& key, const KeyReport& report) {
    Json object;
    object["file"] = file;
    object["ok"] = true;
    object["status"] = key.status;
    object["format"] = key.format;
    object["type"] = report.type;
    object["bits"] = report.bits;
    object["public_only"] = report.public_only;
    object["md5"] = PlainHex(report.md5);
    object["sha1"] = PlainHex(report.sha1);
    object["sha256"] = UnpaddedBase64(report.sha256);
    object["bubblebabble"] = report.bubblebabble;
    object["openssh"] = report.openssh;
    return object;
}

// Reports one file; false when it did not load.
bool InfoOne(const std::string& file, const InfoOptions& options, const LoadOptions& load) {
    const LoadedKey key = LoadKeyFile(file, load);
    KeyReport report;
    const Status status = key.ok() ? MakeKeyReport(key.keys, key.type, report) : key.status;
    if (!Succeeded(status)) {
        Complain(file, ErrorMessage(status));
        if (options.json) {
            Print(JsonLine(FailureJson(file, status)));
        }
        return false;
    }
    Print(options.json ? JsonLine(ReportJson(file, key, report)) : InfoText(file, key.format, report));
    return true;
}

int RunInfo(const InfoOptions& options, const Context& context) {
    LoadOptions load;
    std::string error;
    if (!ChoosePassphrase(options.passphrase_file, context.env.read, load.passphrase, error)) {
        Complain("", error);
        return kExitFailed;
    }
    load.may_prompt = true;
    int exit_status = kExitOk;
    for (const std::string& file : options.files) {
        if (!InfoOne(file, options, load)) {
            exit_status = kExitFailed;
        }
    }
    return exit_status;
}

}  // namespace

void AddInfoCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = app.add_subcommand(
        "info", "Tell for each key file its format, key type and size, fingerprints and Bubble Babble");
    command->add_option("FILE", options->files, "Key files to inspect; - reads standard input")->required();
    command->add_flag("--json", options->json, "One JSON object per file, one per line");
    AddPassphraseFileOption(*command, options->passphrase_file);
    command->callback([options, &context] { context.exit_status = RunInfo(*options, context); });
}

}  // namespace varnel::cli
