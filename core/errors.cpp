#include <varnel/errors.hpp>

namespace varnel {
namespace {

struct ErrorEntry {
    std::int32_t code;
    const char* message;
};

constexpr std::int32_t kEndOfTable = -1;

// Walked from the top; the closing entry answers every code the table lacks.
constexpr ErrorEntry kErrors[] = {
    {kOk, "No error."},
    {kErrPasswordTooShort, "Password too short. It should be at least 4 bytes."},
    {kErrCreateFile, "Failed to create file on disk."},
    {kErrInvalidKeyType, "Invalid key type."},
    {kErrWriteKey, "Failed to write key."},
    {kErrGenerate, "Failed to generate new key."},
    {kErrOpenFile, "Failed to open key file."},
    {kErrImport, "Failed to import key from file."},
    {kErrUnknownFormat, "Unknown key format."},
    {kErrNotLoaded, "Keys not loaded or generated."},
    {kErrPublicOnly, "Only public key is available."},
    {kErrXmlImport, "Failed to import key from XML data."},
    {kEndOfTable, "Unrecognized Error."},
};

}  // namespace

const char* ErrorMessage(std::int32_t code) noexcept {
    const ErrorEntry* entry = kErrors;
    while (entry->code != code && entry->code != kEndOfTable) ++entry;
    return entry->message;
}

}  // namespace varnel
