#include "cli/key_output.hpp"

#include <array>
#include <cctype>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"

namespace varnel::cli {

namespace {

struct FormatRow {
    std::string_view name;
    OutputForm format;
};

constexpr std::array<FormatRow, 6> kFormats = {{
    {"openssh", OutputForm::OpenSsh},
    {"pem", OutputForm::Pem},
    {"pkcs8", OutputForm::Pkcs8},
    {"ppk", OutputForm::Ppk3},
    {"ppk2", OutputForm::Ppk2},
    {"xml", OutputForm::Xml},
}};

// An output name's ending, the format it asks for and the formats it takes.
struct NameRow {
    std::string_view ending;
    OutputForm format;
    std::array<std::optional<OutputForm>, 2> takes;
};

constexpr std::array<NameRow, 4> kEndings = {{
    {".ppk", OutputForm::Ppk3, {OutputForm::Ppk3, OutputForm::Ppk2}},
    {".pem", OutputForm::Pem, {OutputForm::Pem, OutputForm::Pkcs8}},
    {".p8", OutputForm::Pkcs8, {OutputForm::Pkcs8, std::nullopt}},
    {".xml", OutputForm::Xml, {OutputForm::Xml, std::nullopt}},
}};

bool EndsWithFolded(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) != ending[i]) return false;
    }
    return true;
}

const NameRow* EndingOf(std::string_view output) {
    if (output == kStandardOutputName) return nullptr;
    for (const NameRow& row : kEndings) {
        if (EndsWithFolded(output, row.ending)) return &row;
    }
    return nullptr;
}

// The Argon2 ceilings of the component's reader, which the file must meet to
// be read again: 256 MiB, 1000 passes, 64 lanes.
constexpr int kMinKdfMemoryKib = 8;
constexpr int kDefaultKdfMemoryKib = 8192;  // puttygen's
constexpr int kMaxKdfMemoryKib = 256 * 1024;
constexpr int kMaxKdfPasses = 1000;
constexpr int kMaxKdfMilliseconds = 60'000;
constexpr int kMaxKdfParallelism = 64;

}  // namespace

std::optional<PrivateFormat> FileFormatOf(OutputForm form) {
    switch (form) {
        case OutputForm::OpenSsh:
            return PrivateFormat::OpenSsh;
        case OutputForm::Pem:
            return PrivateFormat::Pem;
        case OutputForm::Pkcs8:
            return PrivateFormat::Pkcs8;
        case OutputForm::Ppk3:
            return PrivateFormat::Ppk3;
        case OutputForm::Ppk2:
            return PrivateFormat::Ppk2;
        case OutputForm::Xml:
            break;
    }
    return std::nullopt;
}

std::vector<std::string> FormatNames(bool with_xml) {
    std::vector<std::string> names;
    for (const FormatRow& row : kFormats) {
        if (with_xml || row.format != OutputForm::Xml) names.emplace_back(row.name);
    }
    return names;
}

std::optional<OutputForm> FormatNamed(std::string_view name) {
    for (const FormatRow& row : kFormats) {
        if (row.name == name) return row.format;
    }
    return std::nullopt;
}

std::string_view NameOfFormat(OutputForm format) {
    for (const FormatRow& row : kFormats) {
        if (row.format == format) return row.name;
    }
    return "openssh";
}

OutputForm FormatForOutputName(std::string_view output) {
    const NameRow* row = EndingOf(output);
    return row != nullptr ? row->format : OutputForm::OpenSsh;
}

std::optional<OutputForm> ChooseOutputFormat(std::string_view output, const std::optional<std::string>& asked,
                                             std::string& error) {
    const NameRow* row = EndingOf(output);
    if (!asked) return row != nullptr ? row->format : OutputForm::OpenSsh;
    const std::optional<OutputForm> format = FormatNamed(*asked);
    if (!format) {
        error = "--format " + *asked + " is not a format this command writes";
        return std::nullopt;
    }
    if (row == nullptr) return format;
    for (const std::optional<OutputForm>& taken : row->takes) {
        if (taken == format) return format;
    }
    error = "--format " + *asked + " contradicts the file name " + std::string(output) + ", which asks for " +
            std::string(NameOfFormat(row->format)) + "; give a name that fits, or leave --format out";
    return std::nullopt;
}

void AddKdfOptions(CLI::App& command, KdfOptions& options) {
    const std::string group = "PuTTY key derivation (encrypted ppk files)";
    AddNumberOption(command, "--kdf-memory", options.memory_kib, kMinKdfMemoryKib, kMaxKdfMemoryKib,
                    "Argon2 memory in KiB (default 8192)")
        ->group(group);
    AddNumberOption(command, "--kdf-passes", options.passes, 1, kMaxKdfPasses,
                    "Argon2 passes (default: as many as --kdf-time takes)")
        ->group(group);
    AddNumberOption(command, "--kdf-time", options.milliseconds, 1, kMaxKdfMilliseconds,
                    "Choose the passes to take this many milliseconds here (default 100, as puttygen)")
        ->group(group);
    AddNumberOption(command, "--kdf-parallelism", options.parallelism, 1, kMaxKdfParallelism,
                    "Argon2 lanes (default 1)")
        ->group(group);
}

bool WriteOptionsFor(OutputForm format, bool encrypted, const KdfOptions& kdf, WriteOptions& options,
                     std::string& error) {
    options = WriteOptions{};
    options.format = FileFormatOf(format).value_or(PrivateFormat::OpenSsh);
    options.pem_cipher = PemCipher::Aes128Cbc;
    if (!kdf.any()) return true;
    if (format != OutputForm::Ppk3 || !encrypted) {
        error = "the --kdf options set the cost of an encrypted ppk file; this file is " +
                std::string(encrypted ? "written as " + std::string(NameOfFormat(format)) : "not encrypted");
        return false;
    }
    if (kdf.passes && kdf.milliseconds) {
        error = "--kdf-passes and --kdf-time exclude each other";
        return false;
    }
    const auto memory = static_cast<std::uint32_t>(kdf.memory_kib.value_or(kDefaultKdfMemoryKib));
    const auto lanes = static_cast<std::uint32_t>(kdf.parallelism.value_or(1));
    options.argon2_memory_kib = memory;
    options.argon2_parallelism = lanes;
    if (kdf.passes) options.argon2_passes = static_cast<std::uint32_t>(*kdf.passes);
    if (kdf.milliseconds) options.argon2_target_milliseconds = static_cast<std::uint32_t>(*kdf.milliseconds);
    if (memory < 8 * lanes) {
        error = "--kdf-memory: Argon2 needs at least 8 KiB for each lane";
        return false;
    }
    const std::uint64_t work = std::uint64_t{memory} * options.argon2_passes;
    if (work > std::uint64_t{8} * 1024 * 1024) {
        error = "--kdf-memory times --kdf-passes is past 8 GiB, more than PuTTY key files are read with";
        return false;
    }
    return true;
}

}  // namespace varnel::cli
