// How a command that writes a private key chooses what to write: the format
// from --format or the output file's name, and the cost of a PuTTY file's
// key derivation from the --kdf options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/key_files.hpp>

#include "cli/parser.hpp"

namespace varnel::cli {

// What the commands write: a private key file of one of the formats, or the
// XML key value with the private numbers.
enum class OutputForm { OpenSsh, Pem, Pkcs8, Ppk3, Ppk2, Xml };

// The file format of a form; none for XML.
std::optional<PrivateFormat> FileFormatOf(OutputForm form);

// The --format names, in the order the help lists them: openssh, pem,
// pkcs8, ppk (PuTTY version 3), ppk2 (PuTTY before 0.75) and, with
// `with_xml`, xml.
std::vector<std::string> FormatNames(bool with_xml);
std::optional<OutputForm> FormatNamed(std::string_view name);
std::string_view NameOfFormat(OutputForm format);

// The format an output name asks for, by its ending (in any case): .ppk PuTTY
// version 3, .pem traditional PEM (PKCS#8 for Ed25519, which has no other
// PEM form), .p8 PKCS#8, .xml XML; anything else, and standard output, the
// OpenSSH format, as ssh-keygen writes every key.
OutputForm FormatForOutputName(std::string_view output);

// The format to write: --format when it agrees with the output's name, else
// the name's. A name with one of the endings above takes only the formats of
// its kind (.ppk: ppk or ppk2; .pem: pem or pkcs8, both PEM text; .p8:
// pkcs8; .xml: xml); any other name takes every format. None, with the
// reason in `error`, when --format contradicts the name.
std::optional<OutputForm> ChooseOutputFormat(std::string_view output, const std::optional<std::string>& asked,
                                             std::string& error);

// The word of an option that was given; none for an empty one.
inline std::optional<std::string> OptionalWord(const std::string& word) {
    return word.empty() ? std::nullopt : std::optional<std::string>(word);
}

// --kdf-memory, --kdf-passes, --kdf-time and --kdf-parallelism: the Argon2
// cost of an encrypted PuTTY version 3 file.
struct KdfOptions {
    std::optional<int> memory_kib;
    std::optional<int> passes;
    std::optional<int> milliseconds;
    std::optional<int> parallelism;
    bool any() const noexcept { return memory_kib || passes || milliseconds || parallelism; }
};
void AddKdfOptions(CLI::App& command, KdfOptions& options);

// The options for EncodePrivateKey: the format, AES-128-CBC for traditional
// PEM (what ssh-keygen -m PEM writes, and what puttygen, paramiko and Go
// read), and the Argon2 cost. False, with the reason in `error`, when --kdf
// options are given for anything but an encrypted ppk file.
bool WriteOptionsFor(OutputForm form, bool encrypted, const KdfOptions& kdf, WriteOptions& options,
                     std::string& error);

}  // namespace varnel::cli
