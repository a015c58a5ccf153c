// Loads one key file and computes its MD5 fingerprint, over and over, and
// prints the time per key: the Varnel side of the in-process peer benchmark
// (run.sh). The Go and sshpk drivers beside it print the same lines.
//
//   bench_peers_load FILE PASSFILE|- ROUNDS BUDGET_MS
//
// PASSFILE holds the pass phrase on its first line ("-": none). The first
// load also tells whether the library reads the file at all: when it does
// not, the program prints "unsupported ..." and exits with 3. Otherwise it
// prints "md5 HEX", "n N" (keys per round) and ROUNDS lines "ns T", T the
// nanoseconds per key of one round. N is chosen so that a round takes about
// BUDGET_MS.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <varnel/varnel.hpp>

namespace {

using Clock = std::chrono::steady_clock;

// A round never loads more keys than this, however fast a load is, so that
// a broken clock cannot make a round run away.
constexpr std::int64_t kMaxKeysPerRound = 1'000'000;
// Rounds and budget beyond these are typing mistakes, not benchmarks.
constexpr long kMaxRounds = 1000;
constexpr long kMaxBudgetMs = 60'000;

// The first line of the pass phrase file, without its line end.
bool ReadPassphrase(const char* path, varnel::SecureString& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto end = out.find_first_of("\r\n");
    if (end != varnel::SecureString::npos) out.resize(end);
    return true;
}

// One timed unit: load the file, take the MD5 fingerprint of its key and
// spell it in colon-separated hexadecimal, as the peers' fingerprint calls do.
bool LoadAndFingerprint(const std::string& path, std::optional<std::string_view> pass,
                        std::string& fingerprint) {
    varnel::PassphraseSource source;
    if (pass) source = [&](const varnel::KeyFileInfo&) { return std::optional(varnel::SecureString(*pass)); };
    auto key = varnel::LoadPrivateKey(path, source);
    if (!key) return false;
    fingerprint = varnel::GetFingerprint(*key, varnel::Digest::Md5).ToString().substr(4);  // after "MD5:"
    return true;
}

long ParseCount(const char* text, long max) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (end != text && *end == '\0' && value > 0 && value <= max) ? value : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE PASSFILE|- ROUNDS BUDGET_MS\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const long rounds = ParseCount(argv[3], kMaxRounds);
    const long budget_ms = ParseCount(argv[4], kMaxBudgetMs);
    if (rounds == 0 || budget_ms == 0) {
        std::fprintf(stderr, "ROUNDS must be 1..%ld and BUDGET_MS 1..%ld\n", kMaxRounds, kMaxBudgetMs);
        return 2;
    }
    varnel::SecureString passphrase;
    std::optional<std::string_view> pass;
    if (std::string_view(argv[2]) != "-") {
        if (!ReadPassphrase(argv[2], passphrase)) {
            std::fprintf(stderr, "cannot read the pass phrase file\n");
            return 2;
        }
        pass = passphrase;
    }

    std::string fingerprint;
    if (!LoadAndFingerprint(path, pass, fingerprint)) {
        std::printf("unsupported: load failed\n");
        return 3;
    }
    std::printf("md5 %s\n", fingerprint.c_str());

    // Warm up for half a budget and take the keys per round from it.
    const auto budget = std::chrono::milliseconds(budget_ms);
    std::int64_t warm = 0;
    const auto warm_start = Clock::now();
    do {
        LoadAndFingerprint(path, pass, fingerprint);
        ++warm;
    } while (Clock::now() - warm_start < budget / 2);
    const auto per_key = (Clock::now() - warm_start) / warm;
    const std::int64_t n =
        std::clamp<std::int64_t>(budget / std::max(per_key, Clock::duration(1)), 1, kMaxKeysPerRound);
    std::printf("n %lld\n", static_cast<long long>(n));

    for (long r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (std::int64_t i = 0; i < n; ++i) {
            if (!LoadAndFingerprint(path, pass, fingerprint)) {
                std::printf("unsupported: a later load failed\n");
                return 3;
            }
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        std::printf("ns %lld\n", static_cast<long long>(ns / n));
    }
    return 0;
}
