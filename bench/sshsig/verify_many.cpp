// Verifies COUNT signatures in one process, as a server checking pushed
// commits would: DIR/allowed_signers read once, then for each N the
// signature DIR/N.sig of DIR/N checked, message streamed from its file, and
// its signer looked up for PRINCIPAL under NAMESPACE. Exits 1 at the first
// one that does not verify, so a fast wrong answer cannot pass for speed.
//
// Usage: bench_sshsig_verify_many DIR COUNT PRINCIPAL NAMESPACE
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <varnel/varnel.hpp>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: bench_sshsig_verify_many DIR COUNT PRINCIPAL NAMESPACE\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::stoi(argv[2]);
    const std::string principal = argv[3], name_space = argv[4];
    auto signers = varnel::AllowedSigners::Load(dir + "/allowed_signers");
    if (!signers) {
        std::fprintf(stderr, "allowed_signers: %s\n", signers.error().Describe().c_str());
        return 1;
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (int i = 0; i < count; ++i) {
        const std::string message = dir + "/" + std::to_string(i);
        std::ifstream sig_in(message + ".sig", std::ios::binary);
        std::ostringstream text;
        text << sig_in.rdbuf();
        auto signature = varnel::ParseArmoredSshSignature(text.str());
        if (!signature) {
            std::fprintf(stderr, "%s.sig: %s\n", message.c_str(), signature.error().Describe().c_str());
            return 1;
        }
        std::ifstream in(message, std::ios::binary);
        const varnel::MessageReader reader =
            [&in](std::span<std::uint8_t> room) -> varnel::Result<std::size_t> {
            in.read(reinterpret_cast<char*>(room.data()), static_cast<std::streamsize>(room.size()));
            if (in.bad()) return varnel::MakeError(varnel::Reason::Io, "read");
            return static_cast<std::size_t>(in.gcount());
        };
        const varnel::Outcome verified = varnel::VerifyStream(*signature, name_space, reader);
        auto allowed = verified ? signers->Authorize(signature->key, principal, name_space, now)
                                : varnel::Result<varnel::AllowedSigner>(verified.error());
        if (!allowed) {
            std::fprintf(stderr, "%s: %s\n", message.c_str(), allowed.error().Describe().c_str());
            return 1;
        }
    }
    std::printf("%d signatures verified\n", count);
    return 0;
}
