// The SSH encodings against the library: Base64 beside EVP_EncodeBlock /
// EVP_DecodeBlock on the same inputs, SshBuffer appends and reads, and the
// fingerprint of a held 2048-bit RSA key beside a bare MD5 of its blob.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include <varnel/keys.hpp>

#include "crypto/ossl.hpp"
#include "ssh/base64.hpp"
#include "ssh/bignum_io.hpp"
#include "ssh/buffer.hpp"
#include "ssh/reader.hpp"

namespace {

using varnel::SshBuffer;

constexpr std::int64_t kSmall = 4 * 1024;
constexpr std::int64_t kLarge = 1024 * 1024;

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    RAND_bytes(v.data(), static_cast<int>(n));
    return v;
}

std::size_t EncodedSize(std::size_t n) { return 4 * ((n + 2) / 3) + 1; }

// One input per size, shared by our routine and the library's.
const std::vector<std::uint8_t>& Source(std::int64_t n) {
    static const std::vector<std::uint8_t> small = RandomBytes(kSmall);
    static const std::vector<std::uint8_t> large = RandomBytes(kLarge);
    return n == kSmall ? small : large;
}

const std::string& EncodedSource(std::int64_t n) {
    static const std::string small = varnel::Base64EncodeToString(Source(kSmall));
    static const std::string large = varnel::Base64EncodeToString(Source(kLarge));
    return n == kSmall ? small : large;
}

void BM_Base64Encode(benchmark::State& state) {
    const auto& source = Source(state.range(0));
    std::vector<char> target(EncodedSize(source.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            varnel::Base64Encode(source.data(), source.size(), target.data(), target.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(kSmall)->Arg(kLarge);

void BM_OpenSslEncodeBlock(benchmark::State& state) {
    const auto& source = Source(state.range(0));
    std::vector<unsigned char> target(EncodedSize(source.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_EncodeBlock(target.data(), source.data(), static_cast<int>(source.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSslEncodeBlock)->Arg(kSmall)->Arg(kLarge);

void BM_Base64Decode(benchmark::State& state) {
    const std::string& text = EncodedSource(state.range(0));
    std::vector<std::uint8_t> target(static_cast<std::size_t>(state.range(0)) + 2);
    for (auto _ : state) {
        const int n = varnel::Base64Decode(text.c_str(), target.data(), target.size());
        if (n != state.range(0)) state.SkipWithError("decode failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(kSmall)->Arg(kLarge);

void BM_OpenSslDecodeBlock(benchmark::State& state) {
    const std::string& text = EncodedSource(state.range(0));
    std::vector<unsigned char> target(text.size());
    for (auto _ : state) {
        const int n = EVP_DecodeBlock(target.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
        if (n < state.range(0)) state.SkipWithError("decode failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSslDecodeBlock)->Arg(kSmall)->Arg(kLarge);

// ---- SshBuffer written, read through the cursor
// ------------------------------------------------------------

constexpr int kItems = 1000;

void BM_SshBufferUint32(benchmark::State& state) {
    for (auto _ : state) {
        SshBuffer b;
        for (int i = 0; i < kItems; ++i) b.WriteUint32(static_cast<std::uint32_t>(i));
        varnel::ByteReader in(std::span(b.Data(), b.Remaining()));
        std::uint32_t sum = 0;
        for (std::uint32_t v = 0; in.ReadU32(v);) sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_SshBufferUint32);

void BM_SshBufferStrings(benchmark::State& state) {
    const auto body = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        SshBuffer b;
        for (int i = 0; i < kItems; ++i) b.WriteString(body.data(), body.size());
        varnel::ByteReader in(std::span(b.Data(), b.Remaining()));
        std::span<const std::uint8_t> s;
        for (int i = 0; i < kItems; ++i) benchmark::DoNotOptimize(in.ReadString(s));
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.SetBytesProcessed(state.iterations() * kItems * state.range(0));
}
BENCHMARK(BM_SshBufferStrings)->Arg(16)->Arg(256);

void BM_SshBufferMpints(benchmark::State& state) {
    varnel::ossl::Bignum n(BN_new());
    BN_rand(n.get(), static_cast<int>(state.range(0)), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    varnel::ossl::Bignum back(BN_new());
    constexpr int kNumbers = 100;
    for (auto _ : state) {
        SshBuffer b;
        for (int i = 0; i < kNumbers; ++i) varnel::WriteMpint(b, n.get());
        varnel::ByteReader in(std::span(b.Data(), b.Remaining()));
        for (int i = 0; i < kNumbers; ++i) benchmark::DoNotOptimize(varnel::ReadMpint(in, back));
    }
    state.SetItemsProcessed(state.iterations() * kNumbers);
}
BENCHMARK(BM_SshBufferMpints)->Arg(2048);

// ---- Fingerprint --------------------------------------------------------------

const varnel::Keys& HeldRsa2048() {
    static const varnel::Keys keys = [] {
        varnel::Keys k;
        if (k.Generate(varnel::RSAkey, 2048) != varnel::kOk) std::abort();
        return k;
    }();
    return keys;
}

void BM_FingerPrintDataMd5(benchmark::State& state) {
    const varnel::Keys& keys = HeldRsa2048();
    varnel::Bytes digest;
    for (auto _ : state) {
        if (keys.FingerPrintData(varnel::RSAkey, digest) != varnel::kOk)
            state.SkipWithError("fingerprint failed");
        benchmark::DoNotOptimize(digest.data());
    }
}
BENCHMARK(BM_FingerPrintDataMd5);

void BM_FingerPrintDataSha1(benchmark::State& state) {
    const varnel::Keys& keys = HeldRsa2048();
    varnel::Bytes digest;
    for (auto _ : state) {
        if (keys.FingerPrintData(varnel::RSAkey, varnel::kDigestSha1, digest) != varnel::kOk)
            state.SkipWithError("fingerprint failed");
        benchmark::DoNotOptimize(digest.data());
    }
}
BENCHMARK(BM_FingerPrintDataSha1);

// The floor under the fingerprint: the library's MD5 over the same blob,
// built once outside the loop.
void BM_OpenSslMd5OfBlob(benchmark::State& state) {
    varnel::Bytes blob;
    if (HeldRsa2048().PublicKeyData(varnel::RSAkey, blob) != varnel::kOk) state.SkipWithError("no blob");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(blob.data(), blob.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_OpenSslMd5OfBlob);

}  // namespace
