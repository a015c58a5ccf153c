// The library's AES-256-CBC decryption, as the PuTTY reader uses it. The
// library picks AES-NI when the processor has it; run with
// OPENSSL_ia32cap=~0x200000200000000 to measure its portable code instead
// and compare the two as a ratio.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/ossl.hpp"

namespace {

constexpr std::int64_t kSmall = 16 * 1024;
constexpr std::int64_t kLarge = 1024 * 1024;

struct Input {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> iv{};
    std::vector<std::uint8_t> data;
};

Input MakeInput(std::size_t n) {
    Input in;
    in.data.resize(n);
    RAND_bytes(in.key.data(), static_cast<int>(in.key.size()));
    RAND_bytes(in.iv.data(), static_cast<int>(in.iv.size()));
    RAND_bytes(in.data.data(), static_cast<int>(n));
    return in;
}

const Input& Shared(std::int64_t n) {
    static const Input small = MakeInput(kSmall);
    static const Input large = MakeInput(kLarge);
    return n == kSmall ? small : large;
}

void BM_LibraryAes256CbcDecrypt(benchmark::State& state) {
    const Input& in = Shared(state.range(0));
    std::vector<std::uint8_t> out(in.data.size());
    varnel::ossl::Cipher aes(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    varnel::ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!aes || !ctx ||
        EVP_DecryptInit_ex2(ctx.get(), aes.get(), in.key.data(), in.iv.data(), nullptr) != 1) {
        state.SkipWithError("AES-256-CBC unavailable");
        return;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    for (auto _ : state) {
        int written = 0;
        EVP_DecryptInit_ex2(ctx.get(), nullptr, nullptr, in.iv.data(), nullptr);
        EVP_DecryptUpdate(ctx.get(), out.data(), &written, in.data.data(), static_cast<int>(in.data.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LibraryAes256CbcDecrypt)->Arg(kSmall)->Arg(kLarge);

}  // namespace
