// Late-bound checks of every IKeys2 member (those of IKeys included) from
// JScript.
//   cscript //nologo keys_test.js <fixtures dir>\ <scratch dir>\ <version>
// Wine's cscript reports no script error by itself, so every check prints
// "PASS name" or "FAIL name: detail", and the last line is "END <checks>".
// JScript has no syntax for a property put with an index argument, so the
// PrivateKey, PrivateKeyData and Comment putters are checked from VBScript
// and from the test program only. Wine's JScript errors carry no source.
var RSAkey = 0, DSAkey = 1;
var PemFormat = 0, Pkcs8Format = 1, OpenSshFormat = 2, Ppk3Format = 3, Ppk2Format = 4;
var fixtures = WScript.Arguments(0);
var scratch = WScript.Arguments(1);
var version = WScript.Arguments(2);
var checks = 0;
var fso = new ActiveXObject("Scripting.FileSystemObject");

function report(name, ok, detail) {
    checks++;
    WScript.Echo((ok ? "PASS " : "FAIL ") + name + (ok ? "" : ": " + detail));
}

// Runs body and checks that it throws nothing.
function ok(name, body) {
    try {
        body();
        report(name, true);
    } catch (e) {
        report(name, false, "error " + e.number + " " + e.description);
    }
}

// Runs body and checks that it fails with this code of the error table.
function fails(name, code, description, body) {
    try {
        body();
        report(name, false, "no error");
    } catch (e) {
        var expected = (0x800A0000 | code);
        report(name, e.number === expected && e.description === description,
               "got " + e.number + " '" + e.description + "'");
    }
}

// Runs body, a SaveAs: it either wrote a file that starts with `header` or
// answered that the format cannot be written (yet), with 30002.
function savedOrInvalid(name, path, header, body) {
    try {
        body();
    } catch (e) {
        report(name + " is refused as an invalid key type",
               e.number === (0x800A0000 | 30002) && e.description === "Invalid key type.",
               "got " + e.number + " '" + e.description + "'");
        return;
    }
    var line = firstLine(path);
    report(name + " wrote its file", line === header, "first line '" + line + "', expected '" + header + "'");
}

function equal(name, body, expected) {
    try {
        var actual = body();
        report(name, actual === expected, "got '" + actual + "', expected '" + expected + "'");
    } catch (e) {
        report(name, false, "error " + e.number + " " + e.description);
    }
}

// Binary strings hold one character per byte through the ANSI code page
// (1252 under Wine here); JScript has no Asc, so bytes 0x80 to 0x9F are
// mapped back from their characters.
var cp1252High = [0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021, 0x2C6, 0x2030, 0x160,
                  0x2039, 0x152, 0x8D, 0x17D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                  0x2013, 0x2014, 0x2DC, 0x2122, 0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178];
function byteAt(text, i) {
    var c = text.charCodeAt(i);
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (var b = 0; b < cp1252High.length; b++) if (cp1252High[b] === c) return 0x80 + b;
    return -1;
}

function hexOf(text) {
    var out = "";
    for (var i = 0; i < text.length; i++) out += (byteAt(text, i) < 16 ? "0" : "") + byteAt(text, i).toString(16);
    return out;
}

function base64Of(text) {
    var alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    var out = "";
    for (var i = 0; i < text.length; i += 3) {
        var n = text.length - i;
        var b1 = byteAt(text, i), b2 = n > 1 ? byteAt(text, i + 1) : 0, b3 = n > 2 ? byteAt(text, i + 2) : 0;
        out += alphabet.charAt(b1 >> 2) + alphabet.charAt(((b1 & 3) << 4) | (b2 >> 4));
        if (n > 1) out += alphabet.charAt(((b2 & 15) << 2) | (b3 >> 6));
        if (n > 2) out += alphabet.charAt(b3 & 63);
    }
    return out;
}

function readAll(path) {
    var stream = fso.OpenTextFile(path);
    var text = stream.ReadAll();
    stream.Close();
    return text;
}

function firstLine(path) { return readAll(path).split("\n")[0].replace("\r", ""); }

// "1024 MD5:22:76:... comment (RSA)" -> "2276..."; "1024 SHA1:<base64> ..." -> "<base64>"
function digestOf(path) {
    var word = firstLine(path).split(" ")[1];
    return word.substring(word.indexOf(":") + 1).replace(/:/g, "");
}

function openSshOf(path) {
    var words = firstLine(path).split(" ");
    return words[0] + " " + words[1];
}

var keys = null, other = null;

// ---- creation, Version, a new object ----
ok("new ActiveXObject Halvard.Keys", function () { keys = new ActiveXObject("Halvard.Keys"); });
equal("Version", function () { return keys.Version; }, version);
equal("version in other letter case", function () { return keys.version; }, version);
fails("FingerPrint without a key", 30010, "Keys not loaded or generated.", function () { var v = keys.FingerPrint(RSAkey); });
fails("BitCount without a key", 30002, "Invalid key type.", function () { var v = keys.BitCount(RSAkey); });
fails("PrivateKeyData without a key", 30010, "Keys not loaded or generated.", function () { var v = keys.PrivateKeyData(RSAkey); });

// ---- generation and BitCount ----
ok("Generate RSA, BitCount left out", function () { keys.Generate(RSAkey); });
equal("BitCount after Generate RSA without bits", function () { return keys.BitCount(RSAkey); }, 1024);
ok("Generate RSA with BitCount \"512\"", function () { keys.Generate(RSAkey, "512"); });
equal("BitCount after Generate RSA \"512\"", function () { return keys.BitCount(RSAkey); }, 512);
ok("Generate RSA with BitCount undefined", function () { keys.Generate(RSAkey, undefined); });
equal("undefined BitCount gives 1024", function () { return keys.BitCount(RSAkey); }, 1024);
ok("Generate DSA 512", function () { keys.Generate(DSAkey, 512); });
equal("BitCount DSA", function () { return keys.BitCount(DSAkey); }, 512);
fails("BitCount(5)", 30002, "Invalid key type.", function () { var v = keys.BitCount(5); });
fails("Generate with key type 4", 30002, "Invalid key type.", function () { keys.Generate(4); });
fails("Generate RSA with 0 bits", 30004, "Failed to generate new key.", function () { keys.Generate(RSAkey, 0); });
equal("DSA key untouched by the RSA failure", function () { return keys.BitCount(DSAkey); }, 512);

// ---- every key text ----
ok("Generate RSA 512", function () { keys.Generate(RSAkey, 512); });
equal("PublicKeyOpenSSH RSA", function () { return keys.PublicKeyOpenSSH(RSAkey).substring(0, 20); }, "ssh-rsa AAAAB3NzaC1y");
equal("PublicKeyOpenSSH DSA", function () { return keys.PublicKeyOpenSSH(DSAkey).substring(0, 20); }, "ssh-dss AAAAB3NzaC1k");
equal("PublicKeySSH", function () { return keys.PublicKeySSH(RSAkey).indexOf("---- BEGIN SSH2 PUBLIC KEY ----"); }, 0);
equal("PublicKeyRSA1", function () { return keys.PublicKeyRSA1.substring(0, 7); }, "512 35 ");
equal("PublicKey is the binary blob", function () { return hexOf(keys.PublicKey(RSAkey).substring(0, 11)); }, "000000077373682d727361");
equal("PrivateKey is the binary blob", function () { return hexOf(keys.PrivateKey(RSAkey).substring(0, 11)); }, "000000077373682d727361");
equal("BubbleBabble form", function () { var b = keys.BubbleBabble(RSAkey); return b.charAt(0) + b.charAt(5) + b.charAt(b.length - 1); }, "x-x");
ok("PublicKeyData", function () { var v = keys.PublicKeyData(RSAkey); });
ok("PrivateKeyData", function () { var v = keys.PrivateKeyData(RSAkey); });
ok("FingerPrintData", function () { var v = keys.FingerPrintData(RSAkey, 1); });
fails("PublicKeySSH(3)", 30002, "Invalid key type.", function () { var v = keys.PublicKeySSH(3); });

// ---- Load of a PuTTY file and of PEM files, fingerprints as ssh-keygen ----
ok("Load PuTTY rsa.ppk", function () { keys = new ActiveXObject("Halvard.Keys"); keys.Load(fixtures + "putty\\rsa.ppk"); });
equal("PuTTY key OpenSSH line", function () { return keys.PublicKeyOpenSSH(RSAkey); }, openSshOf(fixtures + "putty\\rsa.pub"));
equal("FingerPrint MD5 as ssh-keygen", function () { return hexOf(keys.FingerPrint(RSAkey)); }, digestOf(fixtures + "putty\\rsa.md5"));
equal("FingerPrint SHA-1 as ssh-keygen", function () { return base64Of(keys.FingerPrint(RSAkey, 1)); }, digestOf(fixtures + "putty\\rsa.sha1"));
equal("FINGERPRINT in other letter case", function () { return hexOf(keys.FINGERPRINT(RSAkey, "1")); }, hexOf(keys.FingerPrint(RSAkey, 1)));
ok("Load PEM DSA", function () { keys.Load(fixtures + "openssl\\dsa_trad_plain.pem"); });
equal("PEM DSA fingerprint as ssh-keygen", function () { return hexOf(keys.FingerPrint(DSAkey)); }, digestOf(fixtures + "openssl\\dsa.md5"));
equal("RSA key kept by a DSA Load", function () { return keys.BitCount(RSAkey); }, 1024);
ok("Load encrypted PEM with its Password", function () { keys.Load(fixtures + "openssl\\rsa_trad_des3.pem", firstLine(fixtures + "openssl\\PASS")); });
equal("encrypted PEM fingerprint", function () { return hexOf(keys.FingerPrint(RSAkey)); }, digestOf(fixtures + "openssl\\rsa.md5"));
fails("Load encrypted PEM, Password left out", 30006, "Failed to import key from file.", function () { keys.Load(fixtures + "openssl\\rsa_trad_des3.pem"); });
fails("Load encrypted PEM, Password 1234", 30006, "Failed to import key from file.", function () { keys.Load(fixtures + "openssl\\rsa_trad_des3.pem", 1234); });
fails("Load of an empty text", 30005, "Failed to open key file.", function () { keys.Load(""); });
fails("Load of a missing file", 30006, "Failed to import key from file.", function () { keys.Load(scratch + "missing.pem"); });
ok("Load of an EC key", function () { keys.Load(fixtures + "openssl\\ec_trad.pem"); });
equal("ECDSA key size", function () { return keys.BitCount(2); }, 256);

// ---- Save and Load back, public key files ----
ok("Save with Password \"1234\"", function () { keys.Save(RSAkey, scratch + "js_1234.pem", "1234"); });
fails("the number 1234 is no pass phrase", 30006, "Failed to import key from file.", function () { other = new ActiveXObject("Halvard.Keys"); other.Load(scratch + "js_1234.pem", 1234); });
ok("Load with \"1234\"", function () { other.Load(scratch + "js_1234.pem", "1234"); });
equal("saved key loads back", function () { return hexOf(other.FingerPrint(RSAkey)); }, hexOf(keys.FingerPrint(RSAkey)));
fails("Save with a short Password", 30000, "Password too short. It should be at least 4 bytes.", function () { keys.Save(RSAkey, scratch + "js_short.pem", "abc"); });
fails("Save into a missing folder", 30001, "Failed to create file on disk.", function () { keys.Save(RSAkey, scratch + "no such dir\\k.pem"); });
ok("PublicKeySave", function () { keys.PublicKeySave(DSAkey, scratch + "js_public.pem"); });
ok("PublicKeyLoad", function () { other = new ActiveXObject("Halvard.Keys"); other.PublicKeyLoad(scratch + "js_public.pem"); });
equal("public key loads back", function () { return other.PublicKeyOpenSSH(DSAkey); }, keys.PublicKeyOpenSSH(DSAkey));
fails("Save of a public key", 30003, "Failed to write key.", function () { other.Save(DSAkey, scratch + "js_public_only.pem"); });
fails("PrivateKey of a public key", 30011, "Only public key is available.", function () { var v = other.PrivateKey(DSAkey); });

// ---- XML round trip ----
equal("XML round trip", function () {
    var copy = new ActiveXObject("Halvard.Keys");
    copy.FromXmlString(keys.ToXmlString(DSAkey, true));
    return hexOf(copy.PrivateKey(DSAkey));
}, hexOf(keys.PrivateKey(DSAkey)));
equal("public XML round trip", function () {
    var copy = new ActiveXObject("Halvard.Keys");
    copy.FromXmlString(keys.ToXmlString(RSAkey, false));
    return copy.PublicKeyOpenSSH(RSAkey);
}, keys.PublicKeyOpenSSH(RSAkey));
fails("FromXmlString of foreign XML", 30012, "Failed to import key from XML data.", function () { keys.FromXmlString("<nothing/>"); });
fails("BubbleBabble without a key", 30010, "Keys not loaded or generated.", function () { var v = new ActiveXObject("Halvard.Keys").BubbleBabble(DSAkey); });

// ---- SaveAs (IKeys2) and Load back ----
ok("Generate RSA 1024 to save", function () { keys = new ActiveXObject("Halvard.Keys"); keys.Generate(RSAkey, 1024); });
ok("SaveAs PEM without Password", function () { keys.SaveAs(RSAkey, scratch + "js_saveas.pem", PemFormat); });
equal("SaveAs PEM writes what Save writes", function () { return firstLine(scratch + "js_saveas.pem"); }, "-----BEGIN RSA PRIVATE KEY-----");
equal("SaveAs PEM loads back", function () {
    var copy = new ActiveXObject("Halvard.Keys");
    copy.Load(scratch + "js_saveas.pem");
    return hexOf(copy.FingerPrint(RSAkey));
}, hexOf(keys.FingerPrint(RSAkey)));
ok("SaveAs PEM with Password", function () { keys.SaveAs(RSAkey, scratch + "js_saveas_pass.pem", PemFormat, "pass phrase"); });
equal("encrypted SaveAs PEM loads back", function () {
    var copy = new ActiveXObject("Halvard.Keys");
    copy.Load(scratch + "js_saveas_pass.pem", "pass phrase");
    return hexOf(copy.FingerPrint(RSAkey));
}, hexOf(keys.FingerPrint(RSAkey)));
ok("SaveAs PKCS#8, Password undefined", function () { keys.SaveAs(RSAkey, scratch + "js_saveas.p8", Pkcs8Format, undefined); });
equal("SaveAs PKCS#8 writes a PRIVATE KEY block", function () { return firstLine(scratch + "js_saveas.p8"); }, "-----BEGIN PRIVATE KEY-----");
equal("SaveAs PKCS#8 loads back", function () {
    var copy = new ActiveXObject("Halvard.Keys");
    copy.Load(scratch + "js_saveas.p8");
    return hexOf(copy.FingerPrint(RSAkey));
}, hexOf(keys.FingerPrint(RSAkey)));
ok("SaveAs PKCS#8 with Password \"1234\"", function () { keys.SaveAs(RSAkey, scratch + "js_saveas_1234.p8", Pkcs8Format, "1234"); });
equal("encrypted PKCS#8 block", function () { return firstLine(scratch + "js_saveas_1234.p8"); }, "-----BEGIN ENCRYPTED PRIVATE KEY-----");
fails("encrypted PKCS#8 without Password", 30006, "Failed to import key from file.", function () { new ActiveXObject("Halvard.Keys").Load(scratch + "js_saveas_1234.p8"); });
equal("encrypted SaveAs PKCS#8 loads back", function () {
    var copy = new ActiveXObject("Halvard.Keys");
    copy.Load(scratch + "js_saveas_1234.p8", "1234");
    return hexOf(copy.FingerPrint(RSAkey));
}, hexOf(keys.FingerPrint(RSAkey)));
fails("SaveAs with a short Password", 30000, "Password too short. It should be at least 4 bytes.", function () { keys.SaveAs(RSAkey, scratch + "js_short.p8", Pkcs8Format, "abc"); });
equal("a refused SaveAs leaves no file", function () { return fso.FileExists(scratch + "js_short.p8"); }, false);
fails("SaveAs with Format 5", 30002, "Invalid key type.", function () { keys.SaveAs(RSAkey, scratch + "js_format5", 5); });
equal("an unknown Format leaves no file", function () { return fso.FileExists(scratch + "js_format5"); }, false);
fails("SaveAs without a DSA key", 30003, "Failed to write key.", function () { keys.SaveAs(DSAkey, scratch + "js_none.p8", Pkcs8Format); });
fails("SaveAs into a missing folder", 30001, "Failed to create file on disk.", function () { keys.SaveAs(RSAkey, scratch + "no such dir\\k.p8", Pkcs8Format); });
// The OpenSSH and PuTTY writers of the key pair object land on their own;
// until one has, SaveAs answers its format with 30002. Both answers pass, so
// these checks hold before and after (and check the file once it is written).
savedOrInvalid("SaveAs OpenSSH with Password", scratch + "js_openssh", "-----BEGIN OPENSSH PRIVATE KEY-----", function () { keys.SaveAs(RSAkey, scratch + "js_openssh", OpenSshFormat, "pass phrase"); });
savedOrInvalid("SaveAs PuTTY 3", scratch + "js_saveas3.ppk", "PuTTY-User-Key-File-3: ssh-rsa", function () { keys.SaveAs(RSAkey, scratch + "js_saveas3.ppk", Ppk3Format); });
savedOrInvalid("SaveAs PuTTY 2 with Password", scratch + "js_saveas2.ppk", "PuTTY-User-Key-File-2: ssh-rsa", function () { keys.SaveAs(RSAkey, scratch + "js_saveas2.ppk", Ppk2Format, "pass phrase"); });

// ---- Comment (IKeys2), read only from here ----
fails("Comment without a key", 30010, "Keys not loaded or generated.", function () { var v = new ActiveXObject("Halvard.Keys").Comment(RSAkey); });
equal("a generated key has no Comment", function () { return keys.comment(RSAkey); }, "");
fails("Comment(7)", 30002, "Invalid key type.", function () { var v = keys.Comment(7); });

WScript.Echo("END " + checks);
WScript.Quit(0);
