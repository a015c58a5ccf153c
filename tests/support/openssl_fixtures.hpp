// The key files that tools/fixtures/openssl.sh made with the openssl tool,
// and what ssh-keygen says about them.
#pragma once

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include "support/process.hpp"

namespace varnel::test {

inline std::string OpensslFixture(const std::string& name) {
    return std::string(VARNEL_FIXTURES_DIR) + "/openssl/" + name;
}

// The pass phrase of every encrypted fixture.
inline std::string FixturePassphrase() { return ReadFile(OpensslFixture("PASS")); }

// "aa:bb:..." of `ssh-keygen -l -E md5` as stored in <key>.md5.
inline std::string ExpectedMd5(const std::string& key) {
    std::istringstream in(ReadFile(OpensslFixture(key + ".md5")));
    std::string bits, digest;
    in >> bits >> digest;
    return digest.rfind("MD5:", 0) == 0 ? digest.substr(4) : std::string();
}

// The MD5 fingerprint of the held key in ssh-keygen's spelling; empty when
// the key pair has none.
inline std::string Md5Of(const Keys& keys, std::int32_t type) {
    Bytes digest;
    if (keys.FingerPrintData(type, digest) != kOk) return {};
    return Hex(std::string(digest.begin(), digest.end()), ":");
}

// A word for the shell: in single quotes, quotes inside escaped.
inline std::string Quote(const std::string& word) {
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

#define VARNEL_REQUIRE_TOOL(name) \
    ASSERT_TRUE(::varnel::test::HaveTool(name)) << name " is needed on PATH for this test"

}  // namespace varnel::test
