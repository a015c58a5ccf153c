#include "ssh/key_blob.hpp"

#include <cstring>

#include "ssh/bignum_io.hpp"

namespace varnel {
namespace {

void WriteNumbers(SshBuffer& out, const char* name, std::initializer_list<const BIGNUM*> numbers) {
    out.WriteText(name);
    for (const BIGNUM* n : numbers) WriteMpint(out, n);
}

// The type name as the blob's first string, read as a NUL-terminated text.
bool TypeNameIs(SshBuffer& in, const char* expected) {
    const auto name = in.ReadString();
    if (!name) return false;
    const std::string_view text = SshBuffer::AsText(*name);
    return text.substr(0, text.find('\0')) == expected;
}

// A new number read as an mpint; numbers the blob lacks stay zero.
ossl::Bignum ReadNumber(SshBuffer& in) {
    ossl::Bignum n = ossl::NewBignum();
    if (n) ReadMpint(in, n.get());
    return n;
}

}  // namespace

void WritePublicBlob(const RsaKey& key, SshBuffer& out) {
    WriteNumbers(out, kSshRsa, {key.e.get(), key.n.get()});
}

void WritePublicBlob(const DsaKey& key, SshBuffer& out) {
    WriteNumbers(out, kSshDss, {key.p.get(), key.q.get(), key.g.get(), key.pub_key.get()});
}

Status WritePrivateBlob(const RsaKey& key, SshBuffer& out) {
    if (!key.IsComplete()) return kErrPublicOnly;
    WriteNumbers(out, kSshRsa,
                 {key.n.get(), key.e.get(), key.d.get(), key.p.get(), key.q.get(), key.dmp1.get(),
                  key.dmq1.get(), key.iqmp.get()});
    return kOk;
}

Status WritePrivateBlob(const DsaKey& key, SshBuffer& out) {
    if (!key.IsComplete()) return kErrPublicOnly;
    WriteNumbers(out, kSshDss,
                 {key.p.get(), key.q.get(), key.g.get(), key.pub_key.get(), key.priv_key.get()});
    return kOk;
}

std::optional<RsaKey> ReadRsaPrivateBlob(SshBuffer& in) {
    if (!TypeNameIs(in, kSshRsa)) return std::nullopt;
    RsaKey key;
    // Field order of the blob: n e d p q dmp1 dmq1 iqmp.
    for (ossl::Bignum* field : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dmp1, &key.dmq1, &key.iqmp})
        *field = ReadNumber(in);
    return key;
}

std::optional<DsaKey> ReadDsaPrivateBlob(SshBuffer& in) {
    if (!TypeNameIs(in, kSshDss)) return std::nullopt;
    DsaKey key;
    for (ossl::Bignum* field : {&key.p, &key.q, &key.g, &key.pub_key, &key.priv_key}) *field = ReadNumber(in);
    return key;
}

}  // namespace varnel
