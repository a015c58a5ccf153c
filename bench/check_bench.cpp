// The consistency check of a private key, per key type, beside the two
// references that show its cost: the whole load of the same file (read,
// parse, check), and the crypto library's own check of a key object built
// from the same numbers (EVP_PKEY_pairwise_check), the way a check per load
// would go without the lighter interfaces the model uses.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "formats/private/load_cascade.hpp"
#include "model/key.hpp"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Fixture(const char* name) { return std::string(VARNEL_FIXTURES_DIR) + "/" + name; }

std::optional<varnel::Key> KeyOf(const std::string& text) {
    auto loaded = varnel::LoadPrivateKey(Bytes(text), false, "");
    if (!loaded) return std::nullopt;
    return std::move(loaded->key);
}

void BM_Check(benchmark::State& state, const char* file) {
    const auto key = KeyOf(ReadFile(Fixture(file)));
    if (!key) return state.SkipWithError(file);
    for (auto _ : state) benchmark::DoNotOptimize(varnel::CheckKey(*key));
}

void BM_LibraryCheck(benchmark::State& state, const char* file) {
    const auto key = KeyOf(ReadFile(Fixture(file)));
    if (!key) return state.SkipWithError(file);
    for (auto _ : state) {
        varnel::ossl::Pkey pkey = varnel::ToPkey(*key, true);
        varnel::ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
        benchmark::DoNotOptimize(ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1);
    }
}

// A listed public key: the model's check (the point on its curve) beside the
// library's public key check of a key object.
void BM_PublicCheck(benchmark::State& state, const char* file) {
    const auto key = KeyOf(ReadFile(Fixture(file)));
    if (!key) return state.SkipWithError(file);
    const varnel::Key pub = key->PublicPart();
    for (auto _ : state) benchmark::DoNotOptimize(varnel::CheckKey(pub));
}

void BM_LibraryPublicCheck(benchmark::State& state, const char* file) {
    const auto key = KeyOf(ReadFile(Fixture(file)));
    if (!key) return state.SkipWithError(file);
    const varnel::Key pub = key->PublicPart();
    for (auto _ : state) {
        varnel::ossl::Pkey pkey = varnel::ToPkey(pub, false);
        varnel::ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
        benchmark::DoNotOptimize(ctx && EVP_PKEY_public_check(ctx.get()) == 1);
    }
}

void BM_Load(benchmark::State& state, const char* file) {
    const std::string text = ReadFile(Fixture(file));
    if (!KeyOf(text)) return state.SkipWithError(file);
    for (auto _ : state) benchmark::DoNotOptimize(varnel::LoadPrivateKey(Bytes(text), false, ""));
}

#define VARNEL_CHECK_CASES(name, file)       \
    BENCHMARK_CAPTURE(BM_Load, name, file);  \
    BENCHMARK_CAPTURE(BM_Check, name, file); \
    BENCHMARK_CAPTURE(BM_LibraryCheck, name, file)

VARNEL_CHECK_CASES(RsaPem, "openssl/rsa_trad_plain.pem");
VARNEL_CHECK_CASES(RsaOpenSsh, "openssh/rsa.key");
VARNEL_CHECK_CASES(DsaPem, "openssl/dsa_trad_plain.pem");
VARNEL_CHECK_CASES(P256Pem, "ec/p256_trad.pem");
VARNEL_CHECK_CASES(P256OpenSsh, "openssh/p256.key");
VARNEL_CHECK_CASES(P384OpenSsh, "openssh/p384.key");
VARNEL_CHECK_CASES(P521OpenSsh, "openssh/p521.key");
VARNEL_CHECK_CASES(Ed25519OpenSsh, "openssh/ed25519.key");
VARNEL_CHECK_CASES(Ed25519Pkcs8, "ec/ed25519_pkcs8.pem");
BENCHMARK_CAPTURE(BM_PublicCheck, P256, "openssh/p256.key");
BENCHMARK_CAPTURE(BM_LibraryPublicCheck, P256, "openssh/p256.key");
BENCHMARK_CAPTURE(BM_PublicCheck, P384, "openssh/p384.key");
BENCHMARK_CAPTURE(BM_LibraryPublicCheck, P384, "openssh/p384.key");

}  // namespace
