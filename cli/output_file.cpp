#include "cli/output_file.hpp"

#include <optional>
#include <vector>

#include "cli/commands.hpp"

namespace varnel::cli {

namespace {

void ComplainAbout(std::string_view path, const Error& error) {
    std::string message = error.Describe();
    if (error.reason == Reason::Exists) {
        message += " (--force replaces it)";
    }
    Complain(path, message);
}

bool RefusedOnTerminal(FilePermissions mode) {
    if (mode == FilePermissions::OwnerOnly && StandardOutputIsTerminal()) {
        Complain("",
                 "standard output is a terminal: a private key is not shown there "
                 "(redirect it, or name a file with -o)");
        return true;
    }
    return false;
}

}  // namespace

bool IsStandardOutput(const std::string& path) noexcept {
    return path.empty() || path == kStandardOutputName;
}

bool CheckWritable(const std::string& path, FilePermissions mode, bool replace) {
    if (IsStandardOutput(path)) {
        return !RefusedOnTerminal(mode);
    }
    const Outcome checked = CheckFileTarget(path, replace);
    if (!checked) {
        ComplainAbout(path, checked.error());
        return false;
    }
    return true;
}

bool Deliver(const std::string& path, std::string_view text, FilePermissions mode, bool replace) {
    if (IsStandardOutput(path)) {
        if (RefusedOnTerminal(mode)) {
            return false;
        }
        const Outcome written =
            WriteStandardOutput({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        if (!written) {
            ComplainAbout("standard output", written.error());
        }
        return written.ok();
    }
    return DeliverAll({{path, text, mode}}, replace);
}

bool DeliverAll(std::initializer_list<Output> outputs, bool replace) {
    std::vector<AtomicFileWriter> files;
    files.reserve(outputs.size());
    for (const Output& output : outputs) {
        Result<AtomicFileWriter> file = AtomicFileWriter::Create(output.path, output.mode, replace);
        if (!file) {
            ComplainAbout(output.path, file.error());
            return false;
        }
        files.push_back(std::move(file.value()));
    }
    std::size_t i = 0;
    for (const Output& output : outputs) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(output.text.data()),
                                                  output.text.size());
        if (const Outcome written = files[i++].Write(bytes); !written) {
            ComplainAbout(output.path, written.error());
            return false;
        }
    }
    std::vector<AtomicFileWriter*> all;
    all.reserve(files.size());
    for (AtomicFileWriter& file : files) {
        all.push_back(&file);
    }
    std::size_t which = 0;
    const Outcome committed = AtomicFileWriter::CommitAll(all, &which);
    if (!committed) {
        ComplainAbout(outputs.begin()[which].path, committed.error());
    }
    return committed.ok();
}

}  // namespace varnel::cli
