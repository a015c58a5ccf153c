// The batch GCD of COUNT synthetic RSA-2048 moduli: wall time and peak
// memory, as one line of JSON. Synthetic moduli (random 2048-bit numbers
// without a prime factor below 1000, as the product of two large primes has
// none, and two with a planted shared prime) cost the product and remainder
// trees what real ones cost: only their size matters there.
//
// Usage: bench_batch_gcd_run COUNT [THREADS] [--write FILE]
//   --write FILE also writes the moduli as hex lines, the input other batch
//   GCD programs take, so that they can be timed on the same numbers.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <varnel/audit.hpp>

namespace {

constexpr std::size_t kModulusBytes = 256;
constexpr unsigned kSmallPrimeBound = 1000;

const std::vector<unsigned>& SmallPrimes() {
    static const std::vector<unsigned> primes = [] {
        std::vector<unsigned> out;
        for (unsigned p = 2; p < kSmallPrimeBound; ++p) {
            bool prime = true;
            for (const unsigned d : out) prime = prime && p % d != 0;
            if (prime) out.push_back(p);
        }
        return out;
    }();
    return primes;
}

bool HasSmallFactor(const BIGNUM* n) {
    for (const unsigned p : SmallPrimes()) {
        if (BN_mod_word(n, p) == 0) return true;
    }
    return false;
}

std::vector<varnel::Bytes> SyntheticModuli(std::size_t count) {
    std::vector<varnel::Bytes> moduli(count, varnel::Bytes(kModulusBytes));
    BIGNUM* candidate = BN_new();
    for (auto& m : moduli) {
        do {
            RAND_bytes(m.data(), static_cast<int>(m.size()));
            m[0] |= 0x80;
            BN_bin2bn(m.data(), static_cast<int>(m.size()), candidate);
        } while (HasSmallFactor(candidate));
    }
    BN_free(candidate);
    // Two moduli that share a prime: the run must find them.
    if (count >= 2) {
        BIGNUM *p = BN_new(), *q = BN_new(), *r = BN_new(), *n = BN_new();
        BN_CTX* ctx = BN_CTX_new();
        BN_generate_prime_ex(p, 1024, 0, nullptr, nullptr, nullptr);
        BN_generate_prime_ex(q, 1024, 0, nullptr, nullptr, nullptr);
        BN_generate_prime_ex(r, 1024, 0, nullptr, nullptr, nullptr);
        BN_mul(n, p, q, ctx);
        BN_bn2binpad(n, moduli[count / 3].data(), kModulusBytes);
        BN_mul(n, p, r, ctx);
        BN_bn2binpad(n, moduli[2 * count / 3].data(), kModulusBytes);
        BN_free(p), BN_free(q), BN_free(r), BN_free(n);
        BN_CTX_free(ctx);
    }
    return moduli;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COUNT [THREADS] [--write FILE]\n", argv[0]);
        return 2;
    }
    const std::size_t count = std::strtoull(argv[1], nullptr, 10);
    unsigned threads = 0;
    std::string write;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--write" && i + 1 < argc)
            write = argv[++i];
        else
            threads = static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10));
    }
    const auto moduli = SyntheticModuli(count);
    if (!write.empty()) {
        std::ofstream out(write);
        static const char* kHex = "0123456789abcdef";
        for (const auto& m : moduli) {
            std::string line;
            for (const std::uint8_t b : m) line += {kHex[b >> 4], kHex[b & 15]};
            out << line << '\n';
        }
    }
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const auto gcds = varnel::BatchGcd(moduli, threads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    std::size_t flagged = 0;
    for (const auto& g : gcds) flagged += !(g.size() == 1 && g[0] == 1);
    std::printf(
        "{\"moduli\": %zu, \"threads\": %u, \"seconds\": %.2f, \"cpu_seconds\": %.2f, \"peak_rss_mb\": %.0f, "
        "\"input_mb\": %.0f, \"flagged\": %zu}\n",
        count, threads, seconds,
        static_cast<double>(after.ru_utime.tv_sec + after.ru_stime.tv_sec) +
            static_cast<double>(after.ru_utime.tv_usec + after.ru_stime.tv_usec) / 1e6,
        static_cast<double>(after.ru_maxrss) / 1024.0, static_cast<double>(count * kModulusBytes) / 1e6,
        flagged);
    return 0;
}
