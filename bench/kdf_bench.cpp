// The key derivations of encrypted key files: bcrypt_pbkdf at ssh-keygen's
// default 16 rounds, deriving the 48 bytes of aes256-ctr (its default
// cipher), and Argon2id at puttygen's defaults (8192 KiB, 1 lane), deriving
// the 80 bytes of a PuTTY key, at the 34 passes puttygen's 100 ms tuning
// chose on this machine and at the 8 and 21 of slower ones.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "crypto/argon2_kdf.hpp"
#include "crypto/bcrypt_pbkdf.hpp"

namespace {

constexpr std::array<std::uint8_t, 16> kSalt = {0x8c, 0x24, 0x1f, 0x62, 0x90, 0x0a, 0x77, 0xe1,
                                                0x3b, 0x55, 0xd2, 0x19, 0x4e, 0xa8, 0x06, 0xcd};

void BM_BcryptPbkdf(benchmark::State& state) {
    std::array<std::uint8_t, 48> out{};
    const auto rounds = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        if (varnel::BcryptPbkdf("bench pass phrase", kSalt, rounds, out) != varnel::KdfStatus::Ok) {
            state.SkipWithError("bcrypt_pbkdf failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BcryptPbkdf)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_Argon2id(benchmark::State& state) {
    std::array<std::uint8_t, 80> out{};
    const varnel::Argon2Params params{varnel::Argon2Flavour::Argon2id, 8192,
                                      static_cast<std::uint32_t>(state.range(0)), 1, kSalt};
    for (auto _ : state) {
        if (varnel::Argon2Derive(params, "bench pass phrase", out) != varnel::KdfStatus::Ok) {
            state.SkipWithError("Argon2 failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Argon2id)->Arg(8)->Arg(21)->Arg(34)->Unit(benchmark::kMillisecond);

}  // namespace
