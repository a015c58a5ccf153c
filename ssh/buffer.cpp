#include "ssh/buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace varnel {
namespace {

// Left unfilled: bytes become content only through Reserve, which zeroes
// those never written before (SshBuffer::MakeRoom).
std::uint8_t* Allocate(std::uint32_t size) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(size));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void WipeAndFree(std::uint8_t* p, std::uint32_t size) noexcept {
    SecureWipe(p, size);
    std::free(p);
}

}  // namespace

SshBuffer::SshBuffer() : capacity_(kInitialCapacity), storage_(Allocate(kInitialCapacity)) {}

SshBuffer::~SshBuffer() { WipeAndFree(storage_, used_); }

// Copied in appends of at most kMaxAppend bytes, so content that grew past a
// single append's limit is copied whole.
SshBuffer::SshBuffer(const SshBuffer& other) : SshBuffer() {
    const std::uint8_t* p = other.Data();
    for (std::uint32_t left = other.Remaining(); left > 0;) {
        const std::uint32_t chunk = left < kMaxAppend ? left : kMaxAppend;
        Append(p, chunk);
        p += chunk;
        left -= chunk;
    }
}

void SshBuffer::Reset() noexcept { write_ = 0; }

// Makes write_ + n < capacity_ hold, growing as needed, and the n bytes at
// write_ zero where nothing was ever written (past used_).
bool SshBuffer::MakeRoom(std::size_t n) {
    if (write_ + n >= capacity_) {
        const std::size_t grown = std::size_t{capacity_} + n + kGrowthSlack;
        if (grown > kMaxCapacity) return false;
        // Grow by copying, so the old storage can be wiped before release.
        auto* bigger = Allocate(static_cast<std::uint32_t>(grown));
        std::memcpy(bigger, storage_, write_);
        WipeAndFree(storage_, used_);
        storage_ = bigger;
        capacity_ = static_cast<std::uint32_t>(grown);
        used_ = write_;
        if (write_ + n >= capacity_) return false;
    }
    const std::size_t end = write_ + n;
    if (end > used_) {
        std::memset(storage_ + used_, 0, end - used_);
        used_ = static_cast<std::uint32_t>(end);
    }
    return true;
}

std::uint8_t* SshBuffer::Reserve(std::size_t n) {
    if (n > kMaxAppend) return nullptr;
    if (!MakeRoom(n)) return nullptr;
    std::uint8_t* p = storage_ + write_;
    write_ += static_cast<std::uint32_t>(n);
    return p;
}

void SshBuffer::Append(const void* bytes, std::size_t n) {
    std::uint8_t* p = Reserve(n);
    if (p != nullptr && n != 0) std::memcpy(p, bytes, n);
}

void SshBuffer::AppendText(const char* text) { Append(text, std::strlen(text)); }

void SshBuffer::WriteUint32(std::uint32_t v) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    Append(bytes, sizeof bytes);
}

void SshBuffer::WriteString(const void* bytes, std::size_t n) {
    WriteUint32(static_cast<std::uint32_t>(n));
    Append(bytes, n);
}

void SshBuffer::WriteText(const char* text) { WriteString(text, std::strlen(text)); }

}  // namespace varnel
