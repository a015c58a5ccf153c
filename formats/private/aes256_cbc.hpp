// The component's own AES (FIPS-197) in CBC mode (SP 800-38A) without
// padding, for the private data of PuTTY key files. 32-bit table
// formulation; the tables are constant data (aes_tables.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel {

class Aes256CbcCipher {
public:
    static constexpr const char* kName = "aes256-cbc";
    static constexpr std::int32_t kBlockSize = 16;
    static constexpr std::int32_t kKeyLength = 32;
    // Round keys of the largest schedule: 4 words for each of 14 + 1 rounds.
    static constexpr std::size_t kScheduleWords = 60;

    Aes256CbcCipher() = default;
    Aes256CbcCipher(const Aes256CbcCipher&) = delete;
    Aes256CbcCipher& operator=(const Aes256CbcCipher&) = delete;
    // Overwrites both key schedules and the chaining value.
    virtual ~Aes256CbcCipher();

    // Expands a key of 32 bytes (16 and 24 work too) into both schedules.
    // Any other length leaves the object unkeyed and returns false; an
    // unkeyed object's Encrypt and Decrypt do nothing.
    virtual bool SetKey(const std::uint8_t* key, std::size_t key_length);
    // Copies 16 bytes into the chaining value.
    virtual void SetIv(const std::uint8_t* iv);
    // CBC over `length` bytes. A length of 0 or one that is not a multiple of
    // 16 writes nothing and keeps the chaining value. Destination and source
    // may be the same area (or must not overlap at all). Consecutive calls
    // continue one chain.
    virtual void Encrypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t length);
    virtual void Decrypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t length);

private:
    struct KeySchedule {
        std::uint32_t direction = 0;  // 0 encryption, 1 decryption
        std::uint32_t rounds = 0;     // 10, 12, 14; 0 when unkeyed
        std::uint32_t forward[kScheduleWords] = {};
        std::uint32_t inverse[kScheduleWords] = {};
    };

    bool Usable(std::size_t length) const noexcept;
    void EncryptBlock(const std::uint8_t in[16], std::uint8_t out[16]) const noexcept;
    void DecryptBlock(const std::uint8_t in[16], std::uint8_t out[16]) const noexcept;

    std::uint8_t chaining_[kBlockSize] = {};
    KeySchedule encryption_;
    KeySchedule decryption_;
};

}  // namespace varnel
