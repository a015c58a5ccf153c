#include "cli/key_output.hpp"

#include <array>
#include <cctype>
#include <utility>

#include "cli/commands.hpp"

namespace varnel::cli {

namespace {

struct FormatRow {
    std::string_view name;
    PrivateKeyFormat format;
};

constexpr std::array<FormatRow, 6> kFormats = {{
    {"openssh", PrivateKeyFormat::OpenSsh},
    {"pem", PrivateKeyFormat::Pem},
    {"pkcs8", PrivateKeyFormat::Pkcs8},
    {"ppk", PrivateKeyFormat::Ppk3},
    {"ppk2", PrivateKeyFormat::Ppk2},
    {"xml", PrivateKeyFormat::Xml},
}};

// An output name's ending, the format it asks for and the formats it takes.
struct NameRow {
    std::string_view ending;
    PrivateKeyFormat format;
    std::array<std::optional<PrivateKeyFormat>, 2> takes;
};

constexpr std::array<NameRow, 4> kEndings = {{
    {".ppk", PrivateKeyFormat::Ppk3, {PrivateKeyFormat::Ppk3, PrivateKeyFormat::Ppk2}},
    {".pem", PrivateKeyFormat::Pem, {PrivateKeyFormat::Pem, PrivateKeyFormat::Pkcs8}},
    {".p8", PrivateKeyFormat::Pkcs8, {PrivateKeyFormat::Pkcs8, std::nullopt}},
    {".xml", PrivateKeyFormat::Xml, {PrivateKeyFormat::Xml, std::nullopt}},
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
constexpr int kMaxKdfMemoryKib = 256 * 1024;
constexpr int kMaxKdfPasses = 1000;
constexpr int kMaxKdfMilliseconds = 60'000;
constexpr int kMaxKdfParallelism = 64;

}  // namespace

std::vector<std::string> FormatNames(bool with_xml) {
    std::vector<std::string> names;
    for (const FormatRow& row : kFormats) {
        if (with_xml || row.format != PrivateKeyFormat::Xml) names.emplace_back(row.name);
    }
    return names;
}

std::optional<PrivateKeyFormat> FormatNamed(std::string_view name) {
    for (const FormatRow& row : kFormats) {
        if (row.name == name) return row.format;
    }
    return std::nullopt;
}

std::string_view NameOfFormat(PrivateKeyFormat format) {
    for (const FormatRow& row : kFormats) {
        if (row.format == format) return row.name;
    }
    return "openssh";
}

PrivateKeyFormat FormatForOutputName(std::string_view output) {
    const NameRow* row = EndingOf(output);
    return row != nullptr ? row->format : PrivateKeyFormat::OpenSsh;
}

std::optional<PrivateKeyFormat> ChooseOutputFormat(std::string_view output,
                                                   const std::optional<std::string>& asked,
                                                   std::string& error) {
    const NameRow* row = EndingOf(output);
    if (!asked) return row != nullptr ? row->format : PrivateKeyFormat::OpenSsh;
    const std::optional<PrivateKeyFormat> format = FormatNamed(*asked);
    if (!format) {
        error = "--format " + *asked + " is not a format this command writes";
        return std::nullopt;
    }
    if (row == nullptr) return format;
    for (const std::optional<PrivateKeyFormat>& taken : row->takes) {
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

bool WriteOptionsFor(PrivateKeyFormat format, bool encrypted, const KdfOptions& kdf,
                     PrivateKeyWriteOptions& options, std::string& error) {
    options = PrivateKeyWriteOptions{};
    options.format = format;
    options.pem_cipher = PemCipher::Aes128Cbc;
    if (!kdf.any()) return true;
    if (format != PrivateKeyFormat::Ppk3 || !encrypted) {
        error = "the --kdf options set the cost of an encrypted ppk file; this file is " +
                std::string(encrypted ? "written as " + std::string(NameOfFormat(format)) : "not encrypted");
        return false;
    }
    if (kdf.passes && kdf.milliseconds) {
        error = "--kdf-passes and --kdf-time exclude each other";
        return false;
    }
    if (kdf.memory_kib) options.argon2.memory_kib = static_cast<std::uint32_t>(*kdf.memory_kib);
    if (kdf.passes) options.argon2.passes = static_cast<std::uint32_t>(*kdf.passes);
    if (kdf.milliseconds) options.argon2.target_milliseconds = static_cast<std::uint32_t>(*kdf.milliseconds);
    if (kdf.parallelism) options.argon2.parallelism = static_cast<std::uint32_t>(*kdf.parallelism);
    if (options.argon2.memory_kib < 8 * options.argon2.parallelism) {
        error = "--kdf-memory: Argon2 needs at least 8 KiB for each lane";
        return false;
    }
    const std::uint64_t work = std::uint64_t{options.argon2.memory_kib} * options.argon2.passes;
    if (work > std::uint64_t{8} * 1024 * 1024) {
        error = "--kdf-memory times --kdf-passes is past 8 GiB, more than PuTTY key files are read with";
        return false;
    }
    return true;
}

}  // namespace varnel::cli
