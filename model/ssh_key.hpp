// Key classes: an SSH view of one borrowed RSA or DSA key, producing its
// public blob, reading one, and making and checking SSH2 signatures
// ("ssh-rsa" and "ssh-dss", both over SHA-1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/key_numbers.hpp"
#include "ssh/buffer.hpp"

namespace varnel {

// Sign flag: deliver the raw 40-byte DSA signature instead of the blob.
inline constexpr unsigned kSignRawDsa = 2;

class SshKeyClass {
public:
    virtual ~SshKeyClass();
    SshKeyClass(const SshKeyClass&) = delete;
    SshKeyClass& operator=(const SshKeyClass&) = delete;

    // 1 valid, 0 not valid, -1 malformed or failed.
    virtual int Verify(const std::uint8_t* signature, std::size_t signature_length, const std::uint8_t* data,
                       std::size_t data_length, unsigned flags);
    // The object's own buffer holding the public blob; valid until the next
    // ToBlob or the object's destruction. Null for the base class and for a
    // key that lacks one of its public numbers.
    virtual SshBuffer* ToBlob();
    // 1 done (the wrapped key's public numbers replaced), 0 wrong type name.
    virtual int FromBlob(SshBuffer& source);
    // 0 done, -1 failed (also for a key without all its private numbers).
    // The signature goes to `signature` and its length to `length`; either
    // out pointer may be null.
    virtual int Sign(SecureBytes* signature, std::size_t* length, const std::uint8_t* data,
                     std::size_t data_length, unsigned flags);
    // 1 when `other` is of the same class with the same label and public
    // numbers, else 0.
    virtual int Equals(const SshKeyClass& other) const;

    const char* Label() const noexcept { return label_; }

protected:
    SshKeyClass();

    std::unique_ptr<SshBuffer> blob_;

private:
    const char* label_ = "none";
};

class SshRsaKey final : public SshKeyClass {
public:
    explicit SshRsaKey(RsaKey& key) : key_(key) {}

    int Verify(const std::uint8_t* signature, std::size_t signature_length, const std::uint8_t* data,
               std::size_t data_length, unsigned flags) override;
    SshBuffer* ToBlob() override;
    int FromBlob(SshBuffer& source) override;
    int Sign(SecureBytes* signature, std::size_t* length, const std::uint8_t* data, std::size_t data_length,
             unsigned flags) override;
    int Equals(const SshKeyClass& other) const override;

    // Smallest modulus Verify accepts.
    static constexpr int kMinVerifyBits = 768;

private:
    RsaKey& key_;
};

class SshDsaKey final : public SshKeyClass {
public:
    explicit SshDsaKey(DsaKey& key) : key_(key) {}

    int Verify(const std::uint8_t* signature, std::size_t signature_length, const std::uint8_t* data,
               std::size_t data_length, unsigned flags) override;
    SshBuffer* ToBlob() override;
    int FromBlob(SshBuffer& source) override;
    int Sign(SecureBytes* signature, std::size_t* length, const std::uint8_t* data, std::size_t data_length,
             unsigned flags) override;
    int Equals(const SshKeyClass& other) const override;

    // r and s are 20 bytes each in the raw form.
    static constexpr std::size_t kRawSignatureLength = 40;

private:
    DsaKey& key_;
};

}  // namespace varnel
