// Certificates in one process: signing one (the work `varnel cert sign`
// repeats per key), and checking one without a KRL (the reference) beside
// checking it against a KRL of 100,000 serials, the KRL read from its bytes
// each time as `varnel cert verify --krl` reads it from its file.
#include <benchmark/benchmark.h>

#include <string>

#include <varnel/varnel.hpp>

namespace {

using namespace varnel;

struct Setup {
    SshKey ca;
    SshKey subject;
    Certificate certificate;
    Bytes krl;
};

SshKey Generate(KeyAlgorithm algorithm) {
    auto key = GenerateKey(KeySpec{algorithm, 0, ""});
    if (!key) std::abort();
    return std::move(*key);
}

CertificateFields Fields() {
    CertificateFields fields;
    fields.key_id = "bench";
    fields.serial = 123457;  // between two revoked serials
    fields.principals = {"alice"};
    fields.extensions = DefaultUserExtensions();
    return fields;
}

const Setup& TheSetup() {
    static const Setup setup = [] {
        SshKey ca = Generate(KeyAlgorithm::Ed25519);
        SshKey subject = Generate(KeyAlgorithm::Ed25519);
        auto certificate = SignCertificate(subject, Fields(), ca);
        if (!certificate) std::abort();
        Krl krl;
        // 100,000 serials, none next to another: no range merges them.
        for (std::uint64_t s = 2; s <= 200000; s += 2) (void)krl.RevokeSerials(ca, s, s);
        return Setup{ca, subject, *certificate, krl.ToBytes()};
    }();
    return setup;
}

CertificateCheck Check(const Setup& setup) {
    CertificateCheck check;
    check.trusted_cas = {setup.ca.PublicOnly()};
    check.principal = "alice";
    check.at = 1800000000;
    return check;
}

void BM_SignCertificate(benchmark::State& state) {
    const Setup& setup = TheSetup();
    const CertificateFields fields = Fields();
    for (auto _ : state) {
        auto certificate = SignCertificate(setup.subject, fields, setup.ca);
        benchmark::DoNotOptimize(certificate);
    }
}
BENCHMARK(BM_SignCertificate);

// The reference: read the certificate's line and check it.
void BM_VerifyWithoutKrl(benchmark::State& state) {
    const Setup& setup = TheSetup();
    const std::string line = setup.certificate.PublicLine();
    const CertificateCheck check = Check(setup);
    for (auto _ : state) {
        auto certificate = Certificate::FromPublicLine(line);
        const CertificateVerdict verdict = VerifyCertificate(*certificate, check);
        if (!verdict.accepted()) state.SkipWithError("not accepted");
    }
}
BENCHMARK(BM_VerifyWithoutKrl);

void BM_VerifyWithKrlOf100kSerials(benchmark::State& state) {
    const Setup& setup = TheSetup();
    const std::string line = setup.certificate.PublicLine();
    CertificateCheck check = Check(setup);
    for (auto _ : state) {
        auto krl = Krl::FromBytes(setup.krl);
        check.krl = &*krl;
        auto certificate = Certificate::FromPublicLine(line);
        const CertificateVerdict verdict = VerifyCertificate(*certificate, check);
        if (!verdict.accepted()) state.SkipWithError("not accepted");
    }
}
BENCHMARK(BM_VerifyWithKrlOf100kSerials);

}  // namespace
