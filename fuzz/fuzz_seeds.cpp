// Seeds that no fixture file is: the private blobs (a key type byte, then the
// blob, as fuzz_put_private_key takes them) and the XML texts of the fixture
// keys, written into a folder for tools/fuzz-corpus.sh to merge.
//
// Usage: fuzz_seeds <folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include <varnel/keys.hpp>

namespace {

// A clear fixture of every key type the blobs and XML texts cover.
constexpr const char* kFixtures[] = {
    "openssl/rsa_trad_plain.pem", "openssl/dsa_trad_plain.pem", "keyclass/rsa1024.pem",
    "keyclass/dsa2048_q256.pem",  "ec/p256_trad.pem",           "ec/p384_trad.pem",
    "ec/p521_trad.pem",           "ec/ed25519_pkcs8.pem",
};

bool WriteSeed(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const char* fixture : kFixtures) {
        varnel::Keys keys;
        const std::string path = std::string(VARNEL_FIXTURES_DIR) + "/" + fixture;
        if (keys.Load(path) != varnel::kOk) {
            std::fprintf(stderr, "fuzz_seeds: %s did not load\n", fixture);
            return 1;
        }
        std::string stem = fixture;
        for (char& c : stem) c = c == '/' || c == '.' ? '_' : c;
        for (const std::int32_t type :
             {varnel::RSAkey, varnel::DSAkey, varnel::ECDSAkey, varnel::Ed25519key}) {
            if (!keys.HasPrivateKey(type)) continue;
            varnel::SecureBytes blob;
            if (keys.PrivateKeyData(type, blob) != varnel::kOk) return 1;
            blob.insert(blob.begin(), static_cast<std::uint8_t>(type));
            if (!WriteSeed(folder / ("put_" + stem), blob.data(), blob.size())) return 1;
            for (const bool with_private : {true, false}) {
                varnel::SecureString xml;
                if (keys.ToXmlString(type, with_private, xml) != varnel::kOk) continue;  // no XML form
                const std::string name = "xml_" + stem + (with_private ? "_private" : "_public");
                if (!WriteSeed(folder / name, xml.data(), xml.size())) return 1;
            }
        }
    }
    return 0;
}
