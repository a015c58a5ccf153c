// Shared primes across many RSA moduli by Bernstein's batch GCD: a product
// tree of the moduli, then a remainder tree down from the product, so that
// each modulus n gets P mod n^2 and from it gcd(n, P / n) without one
// division by another modulus.
//
//   level 0:  n0   n1   n2   n3 ...
//   level 1:  n0n1      n2n3    ...
//   top:      P
//   down:     R(child) = R(parent) mod child^2;  at a leaf gcd(R / n, n)
//
// Each level is split among a few threads: its nodes are independent.

// GCC 12 at -O3 (the plain release build) warns that sorting the moduli
// compares them with memcmp over a bound of 2^63 bytes or more
// (-Wstringop-overread): it takes the difference of a vector's end and begin
// as possibly negative. No vector has such a size, so the warning is false;
// it is set aside for this file and that compiler only, before the standard
// headers, where the comparison's code is.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmp.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <openssl/bn.h>

#include <varnel/audit.hpp>

#include "crypto/ossl.hpp"

namespace varnel {
namespace {

// The CPU is often shared: a batch GCD takes a few cores, not all.
constexpr unsigned kDefaultMaxThreads = 4;

class MpzVector {
public:
    explicit MpzVector(std::size_t n) : items_(n) {
        for (auto& z : items_) mpz_init(z.z);
    }
    ~MpzVector() {
        for (auto& z : items_) mpz_clear(z.z);
    }
    MpzVector(MpzVector&& other) noexcept = default;
    MpzVector& operator=(MpzVector&& other) noexcept {
        std::swap(items_, other.items_);
        return *this;
    }
    MpzVector(const MpzVector&) = delete;
    MpzVector& operator=(const MpzVector&) = delete;

    mpz_ptr operator[](std::size_t i) { return items_[i].z; }
    std::size_t size() const noexcept { return items_.size(); }

private:
    struct Item {
        mpz_t z;
    };
    std::vector<Item> items_;
};

unsigned ThreadCount(unsigned asked) {
    if (asked != 0) return asked;
    const unsigned hw = std::max(1U, std::thread::hardware_concurrency());
    return std::min(hw, kDefaultMaxThreads);
}

// Runs body(i) for i in [0, n) on up to `threads` threads, in contiguous
// blocks. A level with a few huge nodes and one with many small ones both
// split evenly enough: the nodes of a level are about the same size.
template <class Body>
void ParallelFor(std::size_t n, unsigned threads, const Body& body) {
    const std::size_t workers = std::min<std::size_t>(threads, n);
    if (workers <= 1) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&, w] {
            for (std::size_t i = w; i < n; i += workers) body(i);
        });
    }
}

// A level spilled is written with GMP's portable raw form to an unnamed
// temporary file (tmpfile: removed when closed, or when the process ends).
// The moduli are public: nothing secret reaches the disk. A level below
// this size stays in memory; so does one when no file can be had.
constexpr std::size_t kSpillBytes = std::size_t{16} << 20;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

struct Level {
    explicit Level(MpzVector n) : nodes(std::move(n)), count(nodes.size()) {}
    MpzVector nodes;
    std::size_t count;
    std::unique_ptr<std::FILE, FileCloser> spilled;

    void SpillIfLarge() {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) bytes += mpz_size(nodes[i]) * sizeof(mp_limb_t);
        if (bytes < kSpillBytes) return;
        std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
        if (!file) return;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (mpz_out_raw(file.get(), nodes[i]) == 0) return;  // kept in memory
        }
        if (std::fflush(file.get()) != 0) return;
        spilled = std::move(file);
        nodes = MpzVector(0);
    }

    MpzVector& Restore() {
        if (!spilled) return nodes;
        std::rewind(spilled.get());
        MpzVector back(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (mpz_inp_raw(back[i], spilled.get()) == 0)
                throw std::runtime_error("batch GCD: a temporary file could not be read back");
        }
        spilled.reset();
        nodes = std::move(back);
        return nodes;
    }
};

// Hands the memory of the numbers just freed back to the system. GMP's
// numbers here are megabytes each, freed a level at a time by several
// threads' arenas; without this the process keeps every level's high-water
// mark resident.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// A division of numbers of megabytes takes GMP scratch space a few times
// their size. Near the top of the remainder tree, where a node is a large
// part of the whole product, as many run at once as keep their sum within
// half of the product: the peak stays a small multiple of the input.
unsigned ThreadsFor(std::size_t nodes_in_level, unsigned threads) {
    return static_cast<unsigned>(std::clamp<std::size_t>(nodes_in_level / 2, 1, threads));
}

Bytes ToBytes(mpz_srcptr z) {
    Bytes out((mpz_sizeinbase(z, 2) + 7) / 8);
    std::size_t written = 0;
    mpz_export(out.data(), &written, 1, 1, 1, 0, z);
    out.resize(written);
    if (out.empty()) out.push_back(0);
    return out;
}

// The batch GCD of the n moduli modulus(0) ... modulus(n - 1).
template <class Modulus>
std::vector<Bytes> BatchGcdOf(std::size_t n, const Modulus& modulus, unsigned threads) {
    std::vector<Bytes> result(n, Bytes{1});
    if (n < 2) return result;
    threads = ThreadCount(threads);

    // The product tree, bottom up; levels[0] holds the moduli. A level
    // the walk up has finished with goes to a temporary file when it is
    // large, and comes back when the walk down reaches it: every level of
    // the tree is as large as the input, and there are log2(n) of them.
    std::vector<Level> levels;
    levels.emplace_back(MpzVector(n));
    for (std::size_t i = 0; i < n; ++i) {
        const Bytes& m = modulus(i);
        mpz_import(levels[0].nodes[i], m.size(), 1, 1, 1, 0, m.data());
    }
    // Up to the two halves of the product: the product itself is never
    // needed (below).
    while (levels.back().nodes.size() > 2) {
        MpzVector& below = levels.back().nodes;
        MpzVector up((below.size() + 1) / 2);
        ParallelFor(up.size(), threads, [&](std::size_t i) {
            if (2 * i + 1 < below.size())
                mpz_mul(up[i], below[2 * i], below[2 * i + 1]);
            else
                mpz_set(up[i], below[2 * i]);
        });
        levels.back().SpillIfLarge();
        levels.emplace_back(std::move(up));
        ReturnFreedMemory();
    }

    // The remainder tree, top down; each level of the product tree is freed
    // as soon as the level below it has its remainders. The top pair needs
    // no product: P mod a^2 = a * (b mod a) when P = a * b, which spares the
    // largest multiplication and both of the largest squares.
    MpzVector remainders(2);
    {
        MpzVector& top = levels.back().nodes;  // the last level made: never spilled
        ParallelFor(2, ThreadsFor(2, threads), [&](std::size_t i) {
            mpz_mod(remainders[i], top[1 - i], top[i]);
            mpz_mul(remainders[i], remainders[i], top[i]);
        });
    }
    // With two moduli the pair is the leaves, and the remainders are there.
    while (levels.size() > 1) {
        levels.pop_back();
        MpzVector& nodes = levels.back().Restore();
        MpzVector next(nodes.size());
        // A parent's two children on one thread, so that the parent's
        // remainder is freed as soon as both have theirs.
        ParallelFor(remainders.size(), ThreadsFor(nodes.size(), threads), [&](std::size_t parent) {
            mpz_t square;
            mpz_init(square);
            for (std::size_t i = 2 * parent; i < std::min(2 * parent + 2, nodes.size()); ++i) {
                mpz_mul(square, nodes[i], nodes[i]);
                mpz_mod(next[i], remainders[parent], square);
            }
            mpz_clear(square);
            mpz_set_ui(remainders[parent], 0);
            mpz_realloc2(remainders[parent], 1);
        });
        remainders = std::move(next);
        ReturnFreedMemory();
    }

    MpzVector& leaves = levels.front().nodes;
    ParallelFor(n, threads, [&](std::size_t i) {
        mpz_t g;
        mpz_init(g);
        mpz_divexact(g, remainders[i], leaves[i]);
        mpz_gcd(g, g, leaves[i]);
        result[i] = ToBytes(g);
        mpz_clear(g);
    });
    return result;
}

bool IsOne(const Bytes& b) { return b.size() == 1 && b[0] == 1; }

constexpr std::size_t kMaxPairwise = 2000;

}  // namespace

std::vector<Bytes> BatchGcd(std::span<const Bytes> moduli, unsigned threads) {
    return BatchGcdOf(
        moduli.size(), [&](std::size_t i) -> const Bytes& { return moduli[i]; }, threads);
}

std::vector<SharedPrimes> FindSharedPrimes(std::span<const Bytes> moduli, unsigned threads) {
    // The distinct moduli, found by sorting indices (no copy of a modulus):
    // a modulus met twice is the same key, not two keys with a prime in
    // common. groups[k] is the first of order's run of equal moduli.
    std::vector<std::size_t> order(moduli.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return moduli[a] < moduli[b]; });
    std::vector<std::size_t> groups;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || moduli[order[k]] != moduli[order[k - 1]]) groups.push_back(k);
    }
    auto members = [&](std::size_t group) {
        const std::size_t end = group + 1 < groups.size() ? groups[group + 1] : order.size();
        return std::span(order).subspan(groups[group], end - groups[group]);
    };
    const auto distinct = [&](std::size_t group) -> const Bytes& { return moduli[order[groups[group]]]; };
    const std::vector<Bytes> gcds = BatchGcdOf(groups.size(), distinct, threads);

    std::vector<std::size_t> flagged;
    for (std::size_t g = 0; g < gcds.size(); ++g) {
        if (!IsOne(gcds[g])) flagged.push_back(g);
    }

    // Pairwise among the flagged few: who shares with whom. This also names
    // the partners of a modulus both of whose primes are shared, which the
    // batch GCD only gives back whole. Past kMaxPairwise flagged moduli (a
    // set of broken keys, not of bad luck) the pairs are not sought: each
    // is still reported, without its partners.
    const bool name_partners = flagged.size() <= kMaxPairwise;
    ossl::BnCtx ctx(BN_CTX_new());
    std::vector<ossl::Bignum> numbers;
    for (const std::size_t g : flagged) {
        const Bytes& m = distinct(g);
        numbers.emplace_back(BN_bin2bn(m.data(), static_cast<int>(m.size()), nullptr));
    }
    ossl::Bignum common(BN_new());
    std::vector<SharedPrimes> out;
    for (std::size_t a = 0; a < flagged.size(); ++a) {
        std::vector<std::size_t> partners;
        for (std::size_t b = 0; name_partners && b < flagged.size(); ++b) {
            if (a == b) continue;
            BN_gcd(common.get(), numbers[a].get(), numbers[b].get(), ctx.get());
            if (!BN_is_one(common.get())) {
                for (const std::size_t index : members(flagged[b])) partners.push_back(index);
            }
        }
        std::sort(partners.begin(), partners.end());
        const bool both = gcds[flagged[a]] == distinct(flagged[a]);
        for (const std::size_t index : members(flagged[a]))
            out.push_back(SharedPrimes{index, partners, both});
    }
    std::sort(out.begin(), out.end(),
              [](const SharedPrimes& x, const SharedPrimes& y) { return x.index < y.index; });
    return out;
}

}  // namespace varnel
