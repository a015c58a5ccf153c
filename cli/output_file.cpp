#include "cli/output_file.hpp"

#include <optional>
#include <vector>

#include "cli/commands.hpp"

namespace varnel::cli {

namespace {

platform::Replace PolicyOf(bool replace) {
    return replace ? platform::Replace::MayReplace : platform::Replace::MustNotExist;
}

void ComplainAbout(std::string_view path, const Error& error) {
    std::string message = error.Describe();
    if (error.reason == Reason::Exists) {
        message += " (--force replaces it)";
    }
    Complain(path, message);
}

bool RefusedOnTerminal(FileMode mode) {
    if (mode == FileMode::Private && platform::StandardOutputIsTerminal()) {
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

bool CheckWritable(const std::string& path, FileMode mode, bool replace) {
    if (IsStandardOutput(path)) {
        return !RefusedOnTerminal(mode);
    }
    const Outcome checked = platform::CheckTarget(path, PolicyOf(replace));
    if (!checked) {
        ComplainAbout(path, checked.error());
        return false;
    }
    return true;
}

bool Deliver(const std::string& path, std::string_view text, FileMode mode, bool replace) {
    if (IsStandardOutput(path)) {
        if (RefusedOnTerminal(mode)) {
            return false;
        }
        const Outcome written = platform::WriteStandardOutput(text);
        if (!written) {
            ComplainAbout("standard output", written.error());
        }
        return written.ok();
    }
    return DeliverAll({{path, text, mode}}, replace);
}

bool DeliverAll(std::initializer_list<Output> outputs, bool replace) {
    std::vector<platform::AtomicFile> files;
    files.reserve(outputs.size());
    for (const Output& output : outputs) {
        Result<platform::AtomicFile> file =
            platform::AtomicFile::Create(output.path, output.mode, PolicyOf(replace));
        if (!file) {
            ComplainAbout(output.path, file.error());
            return false;
        }
        files.push_back(std::move(file.value()));
    }
    std::size_t i = 0;
    for (const Output& output : outputs) {
        if (const Outcome written = files[i++].Write(output.text); !written) {
            ComplainAbout(output.path, written.error());
            return false;
        }
    }
    std::vector<platform::AtomicFile*> all;
    all.reserve(files.size());
    for (platform::AtomicFile& file : files) {
        all.push_back(&file);
    }
    std::size_t which = 0;
    const Outcome committed = platform::AtomicFile::CommitAll(all, &which);
    if (!committed) {
        ComplainAbout(files[which].target(), committed.error());
    }
    return committed.ok();
}

}  // namespace varnel::cli
