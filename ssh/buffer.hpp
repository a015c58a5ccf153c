// SshBuffer: the growable byte buffer every SSH encoding of the component is
// written into. Appends go to the end; the encodings are read through the
// checked cursor (ssh/reader.hpp). Every byte that ever held content is
// overwritten with zeros when the buffer is destroyed or outgrown.
//
// Byte-level only: the big-number encodings live in ssh/bignum_io.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <varnel/secure.hpp>

namespace varnel {

class SshBuffer {
public:
    static constexpr std::uint32_t kInitialCapacity = 4096;
    // Largest single append or reservation, compared unsigned.
    static constexpr std::uint32_t kMaxAppend = 0x100000;    // 1,048,576
    static constexpr std::uint32_t kMaxCapacity = 0xA00000;  // 10,485,760
    // Growth adds the requested length plus this.
    static constexpr std::uint32_t kGrowthSlack = 32768;

    SshBuffer();
    virtual ~SshBuffer();

    // A copy holds the content of the original.
    SshBuffer(const SshBuffer& other);
    SshBuffer& operator=(const SshBuffer&) = delete;

    // Empties the buffer; the storage stays as it is.
    void Reset() noexcept;

    // Makes n bytes at the end part of the content and returns their address,
    // or null when refused (n > kMaxAppend, or growth past kMaxCapacity).
    // The pointer is valid until the next append, reservation or reset.
    std::uint8_t* Reserve(std::size_t n);
    // Reserve, then copy. A refused reservation appends nothing, silently.
    void Append(const void* bytes, std::size_t n);
    // A NUL-terminated text without its terminator or a length field.
    void AppendText(const char* text);
    void Append(std::string_view text) { Append(text.data(), text.size()); }

    std::uint32_t Remaining() const noexcept { return write_; }
    const std::uint8_t* Data() const noexcept { return storage_; }
    std::uint8_t* Data() noexcept { return storage_; }
    std::uint32_t Capacity() const noexcept { return capacity_; }

    void WriteUint32(std::uint32_t v);

    void WriteString(const void* bytes, std::size_t n);
    void WriteText(const char* text);
    void WriteText(std::string_view text) { WriteString(text.data(), text.size()); }

    static std::string_view AsText(const SecureBytes& bytes) noexcept {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

private:
    bool MakeRoom(std::size_t n);

    std::uint32_t capacity_;
    std::uint8_t* storage_;
    std::uint32_t write_ = 0;
    // The bytes ever made content since the storage was allocated: only
    // these can hold anything, so only these are wiped; the rest of the
    // storage is zeroed as it becomes content.
    std::uint32_t used_ = 0;
};

}  // namespace varnel
