// Uses the installed library through its public headers only: makes a key
// and prints what the caller of the package sees.
#include <cstdio>
#include <string>

#include <varnel/keys.hpp>
#include <varnel/version.hpp>

int main() {
    varnel::Keys keys;
    std::int16_t bits = 0;
    std::string line;
    if (keys.Generate(varnel::RSAkey, 1024) != varnel::kOk ||
        keys.BitCount(varnel::RSAkey, bits) != varnel::kOk ||
        keys.PublicKeyOpenSSH(varnel::RSAkey, line) != varnel::kOk) {
        std::puts("key generation failed");
        return 1;
    }
    if (keys.Version() != varnel::kVersionString) {
        std::puts("the library and its installed version header disagree");
        return 1;
    }
    std::printf("%s %d %s\n", keys.Version().c_str(), bits, varnel::ErrorMessage(varnel::kErrNotLoaded));
    std::printf("%s\n", line.substr(0, 15).c_str());
    return 0;
}
