// Keys::Load per key file format, in keys per second, beside the library's
// own PEM parse of the same PEM file held in memory (the reference).
// Every case loads a 1024-bit RSA key fixture by file name; a fixture that
// is missing, or read by another stage than expected, skips its case.
#include <benchmark/benchmark.h>

#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <varnel/keys.hpp>

#include "crypto/ossl.hpp"

namespace {

std::string FixturePath(const char* name) { return std::string(VARNEL_FIXTURES_DIR) + "/" + name; }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pass phrase file's text without its line end; "" without a file.
std::string Passphrase(const char* name) {
    if (name == nullptr) return "";
    std::string text = ReadFile(FixturePath(name));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void BM_Load(benchmark::State& state, const char* file, const char* pass_file, varnel::KeySource expected) {
    const std::string path = FixturePath(file);
    if (!std::filesystem::exists(path) || (pass_file && !std::filesystem::exists(FixturePath(pass_file)))) {
        state.SkipWithError((std::string("missing fixture ") + file).c_str());
        return;
    }
    const std::string passphrase = Passphrase(pass_file);
    varnel::Keys keys;
    varnel::KeySource source = varnel::KeySource::None;
    const varnel::Status first = keys.Load(path, passphrase, &source);
    if ((first != varnel::kOk && first != varnel::kOkForeignFormat) || source != expected) {
        state.SkipWithError((std::string("not loaded by the expected stage: ") + file).c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(keys.Load(path, passphrase));
    state.SetItemsProcessed(state.iterations());
}

// Reference: the library parsing the PEM text already in memory.
void BM_LibraryPemParse(benchmark::State& state) {
    const std::string text = ReadFile(FixturePath("openssl/rsa_trad_plain.pem"));
    if (text.empty()) {
        state.SkipWithError("missing fixture openssl/rsa_trad_plain.pem");
        return;
    }
    for (auto _ : state) {
        varnel::ossl::Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        varnel::ossl::Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
        benchmark::DoNotOptimize(key.get());
    }
    state.SetItemsProcessed(state.iterations());
}

using varnel::KeySource;

BENCHMARK(BM_LibraryPemParse);
BENCHMARK_CAPTURE(BM_Load, Pem, "openssl/rsa_trad_plain.pem", nullptr, KeySource::Pem);
BENCHMARK_CAPTURE(BM_Load, PemDes3, "openssl/rsa_trad_des3.pem", "openssl/PASS", KeySource::Pem);
BENCHMARK_CAPTURE(BM_Load, PpkV2Encrypted, "putty/rsa_enc.ppk", "putty/rsa_enc.pass", KeySource::Putty);
BENCHMARK_CAPTURE(BM_Load, SshComEncrypted, "sshcom/rsa_enc.sshcom", "sshcom/rsa_enc.pass",
                  KeySource::SshCom);
BENCHMARK_CAPTURE(BM_Load, SshComClear, "sshcom/rsa.sshcom", nullptr, KeySource::SshCom);
BENCHMARK_CAPTURE(BM_Load, Ssh1, "putty/rsa1.key", nullptr, KeySource::Ssh1);
BENCHMARK_CAPTURE(BM_Load, OpenSshClear, "openssh/rsa.key", nullptr, KeySource::OpenSsh);
// aes256-ctr under bcrypt with 16 rounds: the KDF is nearly all of it.
BENCHMARK_CAPTURE(BM_Load, OpenSshEncrypted, "openssh/rsa_enc.key", "openssh/PASS", KeySource::OpenSsh);

}  // namespace
