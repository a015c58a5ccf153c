// ToXmlString and FromXmlString: the exact text written, round trips, and
// the scanner's refusals.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include "ssh/base64.hpp"
#include "ssh/reader.hpp"
#include "support/openssl_fixtures.hpp"

namespace varnel {
namespace {

using test::Md5Of;
using test::OpensslFixture;

Keys FixtureKeys() {
    Keys keys;
    EXPECT_EQ(keys.Load(OpensslFixture("rsa_trad_plain.pem")), kOk);
    EXPECT_EQ(keys.Load(OpensslFixture("dsa_trad_plain.pem")), kOk);
    return keys;
}

std::string Xml(const Keys& keys, std::int32_t type, bool include_private) {
    SecureString text;
    EXPECT_EQ(keys.ToXmlString(type, include_private, text), kOk);
    return std::string(text.begin(), text.end());
}

// The order of the elements named, each found after the one before.
void ExpectElementOrder(const std::string& xml, const std::vector<std::string>& names) {
    std::size_t at = 0;
    for (const auto& name : names) {
        const std::size_t found = xml.find("<" + name + ">", at);
        ASSERT_NE(found, std::string::npos) << name << " missing or out of order in " << xml;
        at = found + 1;
    }
}

TEST(ToXmlString, SmallNumbersGiveTheExactText) {
    // DSA: X carries the public value y and Y the private value x. A toy key
    // whose numbers agree: p = 23, q = 11, g = 4, y = 4^5 mod 23 = 12, x = 5.
    const std::string dsa =
        "<DSAKeyValue><P>Fw==</P><Q>Cw==</Q><G>BA==</G><X>DA==</X><Y>BQ==</Y></DSAKeyValue>";
    Keys keys;
    ASSERT_EQ(keys.FromXmlString(dsa), kOk);
    EXPECT_EQ(Xml(keys, DSAkey, true), dsa);
    EXPECT_EQ(Xml(keys, DSAkey, false),
              "<DSAKeyValue><P>Fw==</P><Q>Cw==</Q><G>BA==</G><X>DA==</X></DSAKeyValue>");

    // The public blob shows which value went where: y (the 4th number) is 12.
    Bytes blob;
    ASSERT_EQ(keys.PublicKeyData(DSAkey, blob), kOk);
    const Bytes expected = {0, 0, 0, 7, 's', 's', 'h', '-', 'd', 's', 's', 0, 0, 0, 1, 23,
                            0, 0, 0, 1, 11,  0,   0,   0,   1,   4,   0,   0, 0, 1, 12};
    EXPECT_EQ(blob, expected);
}

TEST(ToXmlString, RsaElementsAndNoWhitespace) {
    const Keys keys = FixtureKeys();
    const std::string pub = Xml(keys, RSAkey, false);
    Bytes blob;
    ASSERT_EQ(keys.PublicKeyData(RSAkey, blob), kOk);
    // Public blob: string "ssh-rsa" (4 + 7), mpint e (4 + 3), mpint n (4 + 1
    // zero byte + 256).
    const std::span<const std::uint8_t> n(blob.data() + 4 + 7 + 4 + 3 + 4 + 1, 256);
    EXPECT_EQ(pub, "<RSAKeyValue><Modulus>" + Base64EncodeToString(n) +
                       "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>");

    const std::string full = Xml(keys, RSAkey, true);
    ExpectElementOrder(full, {"RSAKeyValue", "Modulus", "Exponent", "P", "Q", "DP", "DQ", "InverseQ", "D"});
    EXPECT_EQ(full.find_first_of(" \t\r\n"), std::string::npos);
    ExpectElementOrder(Xml(keys, DSAkey, true), {"DSAKeyValue", "P", "Q", "G", "X", "Y"});
}

TEST(ToXmlString, Refusals) {
    Keys keys;
    SecureString text("unchanged");
    EXPECT_EQ(keys.ToXmlString(4, true, text), kErrInvalidKeyType);
    EXPECT_EQ(keys.ToXmlString(RSAkey, true, text), kErrNotLoaded);
    ASSERT_EQ(
        keys.FromXmlString("<RSAKeyValue><Modulus>AQAB</Modulus><Exponent>Aw==</Exponent></RSAKeyValue>"),
        kOk);
    // Without its private number the key is not written at all.
    EXPECT_EQ(keys.ToXmlString(RSAkey, false, text), kErrPublicOnly);
    EXPECT_EQ(std::string(text.begin(), text.end()), "unchanged");
}

TEST(FromXmlString, RoundTrips) {
    const Keys keys = FixtureKeys();
    for (const std::int32_t type : {RSAkey, DSAkey}) {
        SCOPED_TRACE(type);
        Keys full;
        ASSERT_EQ(full.FromXmlString(Xml(keys, type, true)), kOk);
        SecureBytes before, after;
        ASSERT_EQ(keys.PrivateKeyData(type, before), kOk);
        ASSERT_EQ(full.PrivateKeyData(type, after), kOk);
        EXPECT_EQ(before, after);

        Keys pub;
        ASSERT_EQ(pub.FromXmlString(Xml(keys, type, false)), kOk);
        EXPECT_EQ(Md5Of(pub, type), Md5Of(keys, type));
        EXPECT_FALSE(pub.HasPrivateKey(type));
    }
}

// Upper-case names, indentation and line breaks, and the Base64 split over
// lines, as other XML key tools write them; the numbers come from openssl.
TEST(FromXmlString, IndentedTextWithLineBrokenBase64) {
    VARNEL_REQUIRE_TOOL("openssl");
    const std::string pem = OpensslFixture("rsa_trad_plain.pem");
    const auto parsed = test::Run("openssl asn1parse -in " + pem);
    ASSERT_EQ(parsed.exit_code, 0);
    // RSAPrivateKey: version, n, e, d, p, q, dmp1, dmq1, iqmp.
    std::vector<std::string> hex;
    std::istringstream lines(parsed.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.rfind(':');
        if (line.find("INTEGER") != std::string::npos && colon != std::string::npos)
            hex.push_back(line.substr(colon + 1));
    }
    ASSERT_EQ(hex.size(), 9u);

    test::TempDir dir;
    auto wrapped = [&](const std::string& h) {
        const std::string padded = h.size() % 2 ? "0" + h : h;
        std::string bytes;
        for (std::size_t i = 0; i < padded.size(); i += 2)
            bytes += static_cast<char>(std::stoi(padded.substr(i, 2), nullptr, 16));
        test::WriteFile(dir / "number.bin", bytes);
        // openssl base64 breaks its lines after 64 characters.
        std::string b64 = test::Run("openssl base64 -in " + (dir / "number.bin")).output;
        std::string indented;
        std::istringstream in(b64);
        for (std::string l; std::getline(in, l);) indented += "\r\n\t\t" + l;
        return indented + "\r\n\t";
    };
    const char* kNames[] = {"MODULUS", "EXPONENT", "D", "P", "Q", "DP", "DQ", "INVERSEQ"};
    std::string xml = "<RSAKeyValue>\r\n";
    for (std::size_t i = 0; i < 8; ++i) {
        xml += std::string("  <") + kNames[i] + ">" + wrapped(hex[i + 1]) + "</" + kNames[i] + ">\r\n";
    }
    xml += "</RSAKeyValue>\r\n";

    Keys from_xml, from_pem;
    ASSERT_EQ(from_xml.FromXmlString(xml), kOk) << xml;
    ASSERT_EQ(from_pem.Load(pem), kOk);
    SecureBytes a, b;
    ASSERT_EQ(from_xml.PrivateKeyData(RSAkey, a), kOk);
    ASSERT_EQ(from_pem.PrivateKeyData(RSAkey, b), kOk);
    EXPECT_EQ(a, b);
}

TEST(FromXmlString, ScannerRefusalsLeaveBothKeys) {
    const std::string n = "<Modulus>AQAB</Modulus>";
    const std::string e = "<Exponent>AQAB</Exponent>";
    const struct {
        std::string xml;
        Status status;
        const char* why;
    } kCases[] = {
        {"", kErrXmlImport, "empty text"},
        {"RSAKeyValue", kErrXmlImport, "no tag at all"},
        {"<RSAKeyValue>" + n + e, kErrXmlImport, "outer element never closed"},
        {"<RSAKeyValue></RSAKeyValue>", kErrXmlImport, "outer element empty"},
        {"<?xml version=\"1.0\"?><RSAKeyValue>" + n + e + "</RSAKeyValue>", kErrXmlImport,
         "the declaration becomes the first tag's name, which is never closed"},
        {"<RSAKeyValue xmlns=\"urn:x\">" + n + e + "</RSAKeyValue>", kErrXmlImport,
         "an attribute is part of the name: no matching closing tag"},
        {"<Key>" + n + e + "</Key>", kErrInvalidKeyType, "outer element of another name"},
        {"<RSAKeyValue><Modulus>AQAB</modulus>" + e + "</RSAKeyValue>", kErrXmlImport,
         "closing tag in another letter case ends the scan at the modulus"},
        {"<RSAKeyValue>" + n + "<P></P>" + e + "</RSAKeyValue>", kErrXmlImport,
         "an empty element ends the scan before the exponent"},
        {"<RSAKeyValue>" + n + "<Exponent>!!!!</Exponent></RSAKeyValue>", kErrXmlImport,
         "an exponent that does not decode stays absent"},
        {"<RSAKeyValue>" + e + "</RSAKeyValue>", kErrXmlImport, "no modulus"},
        {"<DSAKeyValue><P>Aw==</P><Q>BQ==</Q><G>Bw==</G><Y>Cw==</Y></DSAKeyValue>", kErrXmlImport,
         "DSA without X, the public value"},
    };
    Keys keys = FixtureKeys();
    const std::string rsa = Md5Of(keys, RSAkey);
    const std::string dsa = Md5Of(keys, DSAkey);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(keys.FromXmlString(c.xml), c.status);
        EXPECT_EQ(Md5Of(keys, RSAkey), rsa);
        EXPECT_EQ(Md5Of(keys, DSAkey), dsa);
        EXPECT_TRUE(keys.HasPrivateKey(RSAkey));
    }
}

TEST(FromXmlString, ScannerAcceptances) {
    const struct {
        const char* xml;
        const char* why;
    } kCases[] = {
        {"<rsakeyvalue><MODULUS>AQAB</MODULUS><exponent>Aw==</exponent></rsakeyvalue>", "any letter case"},
        {"junk before <RSAKeyValue><Modulus>AQAB</Modulus><Other>x</Other><Exponent>Aw==</Exponent>"
         "</RSAKeyValue> after",
         "text around the outer element, unknown children"},
        {"<RSAKeyValue><Modulus>AA==</Modulus><Modulus>AQAB</Modulus><Exponent><Aw==></Exponent></"
         "RSAKeyValue>",
         "the last of a repeated element counts; a value in angle brackets"},
        {"<RSAKeyValue>\x01<Modu\xA0lus>AQ AB</Modulus>\n<Exponent>A\tw==</Exponent></RSAKeyValue>",
         "control characters and bytes from 0x80 dropped before scanning"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        Keys keys;
        ASSERT_EQ(keys.FromXmlString(c.xml), kOk);
        std::string line;
        ASSERT_EQ(keys.PublicKeyRSA1(line), kOk);
        EXPECT_EQ(line, "17 3 65537");
    }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Numbers past 16384 bits make no key, wherever they come in: FromXmlString
// took a 40,000-bit modulus (and BitCount then gave a wrapped size), and a
// private blob of such numbers was held.
TEST(KeySizeCeiling, NumbersPastTheCeilingAreRefusedWithTheKeyKept) {
    Keys keys = FixtureKeys();
    const std::string before = Md5Of(keys, RSAkey);
    const std::string modulus(5000, '\x7f');  // 40,000 bits
    const std::string xml = "<RSAKeyValue><Modulus>" + Base64EncodeToString(AsBytes(modulus)) +
                            "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>";
    EXPECT_EQ(keys.FromXmlString(xml), kErrXmlImport);
    EXPECT_EQ(Md5Of(keys, RSAkey), before);

    const auto mpint = [](const std::string& magnitude) {
        const auto n = static_cast<std::uint32_t>(magnitude.size());
        std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                        static_cast<char>(n)};
        return out + magnitude;
    };
    const std::string big(2049, '\x7f');  // 16,391 bits
    std::string blob = mpint("ssh-rsa") + mpint(big);
    for (int i = 0; i < 7; ++i) blob += mpint("\x03");
    EXPECT_EQ(keys.PutPrivateKey(RSAkey, blob), kErrInvalidKeyType);
    EXPECT_EQ(Md5Of(keys, RSAkey), before);
    std::int16_t bits = 0;
    ASSERT_EQ(keys.BitCount(RSAkey, bits), kOk);
    EXPECT_EQ(bits, 2048);

    // At the ceiling itself a modulus is a number like any other.
    const std::string at_ceiling(2048, '\x7f');
    const std::string largest = "<RSAKeyValue><Modulus>" + Base64EncodeToString(AsBytes(at_ceiling)) +
                                "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>";
    EXPECT_EQ(keys.FromXmlString(largest), kOk);
    ASSERT_EQ(keys.BitCount(RSAkey, bits), kOk);
    EXPECT_EQ(bits, 16383);
}

}  // namespace
}  // namespace varnel
