// Known-compromised keys in the published badkeys list format.
//
//   blocklist.dat     sorted records of 16 bytes: the first 15 bytes of
//                     SHA-256 over the key's number (big-endian, no leading
//                     zero bytes), then the id of the list it comes from
//   badkeysdata.json  {"blocklists": [{"id": 1, "name": "debianssl"}, ...]}
//
// The number is the modulus of an RSA key, y of a DSA key, the x coordinate
// of an ECDSA point, and the 32 bytes of an Ed25519 key read as one number.
// The records go into an open-addressing hash set: a lookup is a few probes
// whatever the size of the list.
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <varnel/audit.hpp>

#include <varnel/files.hpp>
#include "api/key_access.hpp"

namespace varnel {
namespace {

constexpr std::size_t kRecordBytes = 16;
constexpr std::size_t kHashBytes = 15;
constexpr const char* kListFile = "blocklist.dat";
constexpr const char* kNamesFile = "badkeysdata.json";
// The names file is a few kilobytes; one far larger is not the list's.
constexpr std::size_t kMaxNamesBytes = std::size_t{1} << 20;

using Record = std::array<std::uint8_t, kRecordBytes>;
using Hash = std::array<std::uint8_t, kHashBytes>;

std::span<const std::uint8_t> WithoutLeadingZeros(std::span<const std::uint8_t> bytes) {
    std::size_t skip = 0;
    while (skip < bytes.size() && bytes[skip] == 0) ++skip;
    return bytes.subspan(skip);
}

Bytes BignumBytes(const BIGNUM* b) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    return out;
}

// The number the list hashes for a key.
Bytes ListedNumber(const SshKey& key) {
    const Key& model = KeyAccess::Model(key);
    if (const RsaKey* rsa = model.get_if<RsaKey>()) return BignumBytes(rsa->n.get());
    if (const DsaKey* dsa = model.get_if<DsaKey>()) return BignumBytes(dsa->pub_key.get());
    if (const EcdsaKey* ec = model.get_if<EcdsaKey>()) {
        // 04 || x || y, x and y of equal length.
        if (ec->q.size() < 3 || ec->q[0] != 4) return {};
        const std::size_t half = (ec->q.size() - 1) / 2;
        const auto x = WithoutLeadingZeros(std::span(ec->q).subspan(1, half));
        return Bytes(x.begin(), x.end());
    }
    if (const Ed25519Key* ed = model.get_if<Ed25519Key>()) {
        const auto bytes = WithoutLeadingZeros(ed->public_key);
        return Bytes(bytes.begin(), bytes.end());
    }
    return {};
}

std::optional<Hash> ListedHash(const SshKey& key) {
    const Bytes number = ListedNumber(key);
    if (number.empty()) return std::nullopt;
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (EVP_Digest(number.data(), number.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    Hash hash{};
    std::memcpy(hash.data(), digest.data(), kHashBytes);
    return hash;
}

std::uint64_t SlotOf(const std::uint8_t* hash) {
    std::uint64_t v = 0;
    std::memcpy(&v, hash, sizeof v);  // the bytes of a digest: uniform already
    return v;
}

}  // namespace

struct Blocklist::Table {
    std::vector<Record> slots;
    std::vector<bool> used;
    std::uint64_t mask = 0;
    std::size_t count = 0;
    std::map<int, std::string> names;

    void Reserve(std::size_t records) {
        std::size_t capacity = 16;
        while (capacity < 2 * records) capacity *= 2;
        slots.assign(capacity, Record{});
        used.assign(capacity, false);
        mask = capacity - 1;
    }

    void Insert(const Record& record) {
        for (std::uint64_t i = SlotOf(record.data()) & mask;; i = (i + 1) & mask) {
            if (!used[i]) {
                slots[i] = record;
                used[i] = true;
                ++count;
                return;
            }
            if (std::memcmp(slots[i].data(), record.data(), kHashBytes) == 0) return;
        }
    }

    const Record* Find(const Hash& hash) const {
        for (std::uint64_t i = SlotOf(hash.data()) & mask; used[i]; i = (i + 1) & mask) {
            if (std::memcmp(slots[i].data(), hash.data(), kHashBytes) == 0) return &slots[i];
        }
        return nullptr;
    }
};

Blocklist::Blocklist() : table_(std::make_unique<Table>()) { table_->Reserve(0); }
Blocklist::~Blocklist() = default;
Blocklist::Blocklist(Blocklist&&) noexcept = default;
Blocklist& Blocklist::operator=(Blocklist&&) noexcept = default;

std::string Blocklist::DefaultFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache) return std::string(cache) + "/badkeys";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.cache/badkeys";
    return {};
}

Result<Blocklist> Blocklist::Load(std::string_view folder) {
    const std::string list_path = std::string(folder) + "/" + kListFile;
    std::ifstream in(list_path, std::ios::binary);
    if (!in) return MakeError(Reason::NotFound, list_path);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    if (size % kRecordBytes != 0)
        return MakeError(Reason::Damaged, list_path + ": not a whole number of 16-byte records");

    Blocklist list;
    list.table_->Reserve(size / kRecordBytes);
    constexpr std::size_t kChunkRecords = 4096;
    std::vector<Record> chunk(kChunkRecords);
    for (std::size_t left = size / kRecordBytes; left > 0;) {
        const std::size_t n = std::min(left, kChunkRecords);
        if (!in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(n * kRecordBytes)))
            return MakeError(Reason::Io, list_path);
        for (std::size_t i = 0; i < n; ++i) list.table_->Insert(chunk[i]);
        left -= n;
    }

    // The names of the lists, when the file is there and reads; the ids
    // alone otherwise.
    const std::string names_path = std::string(folder) + "/" + kNamesFile;
    if (auto text = ReadWholeFile(names_path, kMaxNamesBytes)) {
        const auto json = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
        if (json.is_object() && json.contains("blocklists") && json["blocklists"].is_array()) {
            for (const auto& entry : json["blocklists"]) {
                if (entry.is_object() && entry.contains("id") && entry["id"].is_number_integer() &&
                    entry.contains("name") && entry["name"].is_string())
                    list.table_->names[entry["id"].get<int>()] = entry["name"].get<std::string>();
            }
        }
    }
    return list;
}

std::size_t Blocklist::size() const noexcept { return table_->count; }

std::optional<std::string> Blocklist::Find(const SshKey& key) const {
    const auto hash = ListedHash(key);
    if (!hash) return std::nullopt;
    const Record* record = table_->Find(*hash);
    if (!record) return std::nullopt;
    const int id = record->back();
    const auto name = table_->names.find(id);
    return name != table_->names.end() ? name->second : "list " + std::to_string(id);
}

}  // namespace varnel
