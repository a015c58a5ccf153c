// Containers for secret bytes: private blobs, pass phrases, decrypted data.
// Every buffer they release is overwritten first, so key material does not
// linger in freed memory.
#pragma once

#include <varnel/export.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VARNEL_PUBLIC varnel {

// Bytes that are not secret: public blobs, digests.
using Bytes = std::vector<std::uint8_t>;

// Overwrites `size` bytes at `data` in a way the compiler may not elide.
void SecureWipe(void* data, std::size_t size) noexcept;

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        SecureWipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }

    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A string whose heap storage is wiped by its allocator and whose inline
// (small-string) storage is wiped by its destructor.
class SecureString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
    using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

public:
    using Base::Base;
    SecureString(const SecureString&) = default;
    SecureString(SecureString&&) = default;
    SecureString& operator=(const SecureString&) = default;
    SecureString& operator=(SecureString&&) = default;
    ~SecureString() { SecureWipe(data(), capacity()); }
};

}  // namespace varnel
