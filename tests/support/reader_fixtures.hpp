// Helpers shared by the tests of the private key readers: fixture files, the loaded text as Load hands it to
// a reader, puttygen's dump of a key's numbers, and the fingerprints ssh-keygen recorded.
#pragma once

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "crypto/key_numbers.hpp"
#include "model/key_blob.hpp"
#include "ssh/buffer.hpp"

namespace varnel::testing {

inline std::string FixturePath(std::string_view name) {
    return std::string(VARNEL_FIXTURES_DIR) + "/" + std::string(name);
}

inline std::string ReadFixture(std::string_view name) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file's bytes followed by the 0x00 byte, as Load gives them to a reader
// (appended in chunks, as Load reads the file).
inline SshBuffer LoadedText(std::string_view bytes) {
    constexpr std::size_t kChunk = 1024;
    SshBuffer text;
    for (std::size_t i = 0; i < bytes.size(); i += kChunk) text.Append(bytes.substr(i, kChunk));
    text.Append("", 1);
    return text;
}

// puttygen's "-O text" output: lines name=0xHEX (and key_type="...").
inline std::map<std::string, ossl::Bignum> PuttygenNumbers(std::string_view name) {
    std::map<std::string, ossl::Bignum> numbers;
    std::istringstream in(ReadFixture(name));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find("=0x");
        if (eq == std::string::npos) continue;
        BIGNUM* value = nullptr;
        EXPECT_GT(BN_hex2bn(&value, line.c_str() + eq + 3), 0) << line;
        numbers[line.substr(0, eq)] = ossl::Bignum(value);
    }
    return numbers;
}

inline bool SameNumber(const ossl::Bignum& a, const ossl::Bignum& b) {
    return a && b && BN_cmp(a.get(), b.get()) == 0;
}

// dmp1 = d mod (p - 1) and dmq1 = d mod (q - 1), as the readers that
// compute them must have done.
inline void ExpectCrtExponentsFromD(const RsaKey& key) {
    ASSERT_TRUE(key.d && key.p && key.q && key.dmp1 && key.dmq1);
    ossl::BnCtx ctx(BN_CTX_new());
    ossl::Bignum m = ossl::NewBignum(), r = ossl::NewBignum();
    BN_sub(m.get(), key.p.get(), BN_value_one());
    BN_mod(r.get(), key.d.get(), m.get(), ctx.get());
    EXPECT_TRUE(SameNumber(key.dmp1, r)) << "dmp1";
    BN_sub(m.get(), key.q.get(), BN_value_one());
    BN_mod(r.get(), key.d.get(), m.get(), ctx.get());
    EXPECT_TRUE(SameNumber(key.dmq1, r)) << "dmq1";
}

// The second field of an `ssh-keygen -l` line: "MD5:aa:bb:..." or "SHA1:...".
inline std::string RecordedFingerprint(std::string_view name) {
    std::istringstream in(ReadFixture(name));
    std::string bits, fingerprint;
    in >> bits >> fingerprint;
    return fingerprint;
}

template <class Key>
std::string PublicBlobDigest(const Key& key, const EVP_MD* md) {
    SshBuffer blob;
    WritePublicBlob(key, blob);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(blob.Data(), blob.Remaining(), digest, &length, md, nullptr), 1);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// ssh-keygen's MD5 form of the public blob's digest: hex pairs.
template <class Key>
std::string Md5Fingerprint(const Key& key) {
    std::string text = "MD5";
    for (const unsigned char c : PublicBlobDigest(key, EVP_md5())) {
        char hex[4];
        std::snprintf(hex, sizeof hex, ":%02x", c);
        text += hex;
    }
    return text;
}

// ssh-keygen's SHA-1 form: Base64 without its padding.
template <class Key>
std::string Sha1Fingerprint(const Key& key) {
    const std::string digest = PublicBlobDigest(key, EVP_sha1());
    std::string text(4 * ((digest.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(digest.data()),
                                  static_cast<int>(digest.size()));
    text.resize(static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA1:" + text;
}

}  // namespace varnel::testing
