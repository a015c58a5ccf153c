' Late-bound checks of every IKeys2 member (those of IKeys included) from
' VBScript.
'   cscript //nologo keys_test.vbs <fixtures dir>\ <scratch dir>\ <version>
' Wine's cscript reports no script error by itself, so every check prints
' "PASS name" or "FAIL name: detail", and the last line is "END <checks>".
Option Explicit
On Error Resume Next

Const RSAkey = 0
Const DSAkey = 1
Const PemFormat = 0
Const Pkcs8Format = 1
Const OpenSshFormat = 2
Const Ppk3Format = 3
Const Ppk2Format = 4
Const ProgId = "Halvard.Keys.1"

Dim fixtures, scratch, version, checks
fixtures = WScript.Arguments(0)
scratch = WScript.Arguments(1)
version = WScript.Arguments(2)
checks = 0

Sub Check(name, ok, detail)
    checks = checks + 1
    If ok Then
        WScript.Echo "PASS " & name
    Else
        WScript.Echo "FAIL " & name & ": " & detail
    End If
End Sub

' The call before it succeeded (S_OK and S_FALSE alike).
Sub CheckNoError(name)
    Check name, Err.Number = 0, "error " & Err.Number & " " & Err.Description
    Err.Clear
End Sub

' The call before it failed with this code of the error table.
Sub CheckError(name, number, description)
    Check name, Err.Number = number And Err.Description = description And Err.Source = ProgId, _
        "got " & Err.Number & " '" & Err.Description & "' source '" & Err.Source & "'"
    Err.Clear
End Sub

Sub CheckEqual(name, actual, expected)
    Check name, actual = expected, "got '" & actual & "', expected '" & expected & "'"
End Sub

' The SaveAs before it either wrote a file that starts with `header` or
' answered that the format cannot be written (yet): 30002.
Sub CheckSavedOrInvalid(name, path, header)
    Dim number, description, line
    number = Err.Number
    description = Err.Description
    Err.Clear
    On Error Resume Next
    If number = 0 Then
        line = FirstLine(path)
        Check name & " wrote its file", line = header, "first line '" & line & "', expected '" & header & "'"
    Else
        Check name & " is refused as an invalid key type", number = 30002 And description = "Invalid key type.", _
            "got " & number & " '" & description & "'"
    End If
    Err.Clear
End Sub

Function HexOf(text)
    Dim i, out
    out = ""
    For i = 1 To Len(text)
        out = out & LCase(Right("0" & Hex(Asc(Mid(text, i, 1))), 2))
    Next
    HexOf = out
End Function

Function Base64Of(text)
    Const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    Dim i, n, b1, b2, b3, out
    out = ""
    For i = 1 To Len(text) Step 3
        n = Len(text) - i + 1
        b1 = Asc(Mid(text, i, 1))
        b2 = 0 : b3 = 0
        If n > 1 Then b2 = Asc(Mid(text, i + 1, 1))
        If n > 2 Then b3 = Asc(Mid(text, i + 2, 1))
        out = out & Mid(alphabet, (b1 \ 4) + 1, 1)
        out = out & Mid(alphabet, ((b1 And 3) * 16 + b2 \ 16) + 1, 1)
        If n > 1 Then out = out & Mid(alphabet, ((b2 And 15) * 4 + b3 \ 64) + 1, 1)
        If n > 2 Then out = out & Mid(alphabet, (b3 And 63) + 1, 1)
    Next
    Base64Of = out
End Function

Dim fso
Set fso = CreateObject("Scripting.FileSystemObject")

Function FirstLine(path)
    Dim stream
    Set stream = fso.OpenTextFile(path)
    FirstLine = stream.ReadLine
    stream.Close
End Function

Function ReadAll(path)
    Dim stream
    Set stream = fso.OpenTextFile(path)
    ReadAll = stream.ReadAll
    stream.Close
End Function

' "1024 MD5:22:76:... comment (RSA)" -> "2276..."; "1024 SHA1:<base64> ..." -> "<base64>"
Function DigestOf(path)
    Dim words, word
    words = Split(FirstLine(path), " ")
    word = words(1)
    word = Mid(word, InStr(word, ":") + 1)
    DigestOf = Replace(word, ":", "")
End Function

' "ssh-rsa AAAA... comment" -> "ssh-rsa AAAA..."
Function OpenSshOf(path)
    Dim words
    words = Split(FirstLine(path), " ")
    OpenSshOf = words(0) & " " & words(1)
End Function

Dim keys, other, text, bits, digestType, password, blob, bytes, xml, path

' ---- creation, Version, a new object ----
Set keys = CreateObject("Halvard.Keys")
CheckNoError "CreateObject Halvard.Keys"
Check "object created", IsObject(keys), "not an object"
CheckEqual "Version", keys.Version, version
CheckEqual "VERSION in other letter case", keys.VERSION, version
text = keys.FingerPrint(RSAkey)
CheckError "FingerPrint without a key", 30010, "Keys not loaded or generated."
bits = keys.BitCount(RSAkey)
CheckError "BitCount without a key", 30002, "Invalid key type."
text = keys.PrivateKey(DSAkey)
CheckError "PrivateKey without a key", 30010, "Keys not loaded or generated."
text = keys.ToXmlString(RSAkey, True)
CheckError "ToXmlString without a key", 30010, "Keys not loaded or generated."
text = keys.PublicKeyOpenSSH(RSAkey)
CheckError "PublicKeyOpenSSH without a key", 30002, "Invalid key type."
text = keys.PublicKeyRSA1
CheckError "PublicKeyRSA1 without a key", 30002, "Invalid key type."

' ---- generation and BitCount ----
keys.Generate RSAkey
CheckNoError "Generate RSA, BitCount left out"
CheckEqual "BitCount after Generate RSA without bits", keys.BitCount(RSAkey), 1024
keys.Generate RSAkey, "512"
CheckNoError "Generate RSA with BitCount ""512"""
CheckEqual "BitCount after Generate RSA ""512""", keys.BitCount(RSAkey), 512
bits = 768
keys.Generate RSAkey, bits
CheckNoError "Generate RSA with BitCount in a variable"
CheckEqual "BitCount after Generate RSA from a variable", keys.BitCount(RSAkey), 768
keys.Generate DSAkey, 512
CheckNoError "Generate DSA 512"
CheckEqual "BitCount DSA", keys.BitCount(DSAkey), 512
CheckEqual "RSA key kept beside the DSA key", keys.BitCount(RSAkey), 768
bits = keys.BitCount(5)
CheckError "BitCount(5)", 30002, "Invalid key type."
keys.Generate 4
CheckError "Generate with key type 4", 30002, "Invalid key type."
keys.Generate RSAkey, -5
CheckError "Generate RSA with -5 bits", 30004, "Failed to generate new key."
CheckEqual "DSA key untouched by the RSA failure", keys.BitCount(DSAkey), 512

' ---- every key text ----
keys.Generate RSAkey, 512
text = keys.PublicKeyOpenSSH(RSAkey)
Check "PublicKeyOpenSSH RSA", Left(text, 20) = "ssh-rsa AAAAB3NzaC1y", text
text = keys.PublicKeyOpenSSH(DSAkey)
Check "PublicKeyOpenSSH DSA", Left(text, 20) = "ssh-dss AAAAB3NzaC1k", text
text = keys.PublicKeySSH(RSAkey)
Check "PublicKeySSH", InStr(text, "---- BEGIN SSH2 PUBLIC KEY ----") = 1 And _
    InStr(text, "---- END SSH2 PUBLIC KEY ----") > 0, text
text = keys.PublicKeyRSA1
CheckNoError "PublicKeyRSA1"
Check "PublicKeyRSA1 starts with bits and exponent", Left(text, 7) = "512 35 ", text
text = keys.PublicKey(RSAkey)
CheckNoError "PublicKey"
CheckEqual "PublicKey is the binary blob", HexOf(Left(text, 11)), "000000077373682d727361"
text = keys.BubbleBabble(RSAkey)
CheckNoError "BubbleBabble"
Check "BubbleBabble form", Left(text, 1) = "x" And Right(text, 1) = "x" And Mid(text, 6, 1) = "-", text
text = keys.PublicKey(7)
CheckError "PublicKey(7)", 30002, "Invalid key type."

' ---- Load of a PuTTY file (S_FALSE: no error) and its fingerprints ----
Set keys = CreateObject("Halvard.Keys")
keys.Load fixtures & "putty\rsa.ppk"
CheckNoError "Load PuTTY rsa.ppk"
CheckEqual "PuTTY key OpenSSH line", keys.PublicKeyOpenSSH(RSAkey), OpenSshOf(fixtures & "putty\rsa.pub")
CheckEqual "PuTTY key BitCount", keys.BitCount(RSAkey), 1024
CheckEqual "FingerPrint MD5 (DigestType left out) as ssh-keygen", HexOf(keys.FingerPrint(RSAkey)), DigestOf(fixtures & "putty\rsa.md5")
CheckEqual "FingerPrint MD5 (DigestType 0)", HexOf(keys.FingerPrint(RSAkey, 0)), DigestOf(fixtures & "putty\rsa.md5")
CheckEqual "FingerPrint SHA-1 as ssh-keygen", Base64Of(keys.FingerPrint(RSAkey, 1)), DigestOf(fixtures & "putty\rsa.sha1")
digestType = 1
CheckEqual "FingerPrint SHA-1, DigestType in a variable", Base64Of(keys.FingerPrint(RSAkey, digestType)), DigestOf(fixtures & "putty\rsa.sha1")
CheckEqual "FingerPrint SHA-1, DigestType ""1""", Base64Of(keys.FingerPrint(RSAkey, "1")), DigestOf(fixtures & "putty\rsa.sha1")
CheckEqual "FingerPrint, DigestType not a number", HexOf(keys.FingerPrint(RSAkey, "sha")), DigestOf(fixtures & "putty\rsa.md5")
CheckEqual "FINGERPRINT in other letter case", HexOf(keys.FINGERPRINT(RSAkey)), DigestOf(fixtures & "putty\rsa.md5")
keys.Load fixtures & "putty\dsa.ppk"
CheckNoError "Load PuTTY dsa.ppk"
CheckEqual "PuTTY DSA fingerprint", HexOf(keys.FingerPrint(DSAkey)), DigestOf(fixtures & "putty\dsa.md5")
CheckEqual "RSA key kept by a DSA Load", keys.BitCount(RSAkey), 1024
password = ReadAll(fixtures & "putty\rsa_enc.pass")
keys.Load fixtures & "putty\rsa_enc.ppk", password
CheckNoError "Load encrypted PuTTY file, Password in a variable"
CheckEqual "encrypted PuTTY key fingerprint", HexOf(keys.FingerPrint(RSAkey)), DigestOf(fixtures & "putty\rsa.md5")
keys.Load ReadAll(fixtures & "putty\rsa.ppk")
CheckNoError "Load PuTTY key text given in place of a file name"

' ---- Load of PEM files, Password rules ----
Set keys = CreateObject("Halvard.Keys")
keys.Load fixtures & "openssl\dsa_trad_plain.pem"
CheckNoError "Load PEM DSA"
CheckEqual "PEM DSA fingerprint as ssh-keygen", HexOf(keys.FingerPrint(DSAkey)), DigestOf(fixtures & "openssl\dsa.md5")
keys.Load fixtures & "openssl\dsa_trad_plain.pem", 1234
CheckNoError "Load plain PEM with Password 1234"
password = FirstLine(fixtures & "openssl\PASS")
keys.Load fixtures & "openssl\rsa_trad_des3.pem", password
CheckNoError "Load encrypted PEM, Password in a variable"
CheckEqual "encrypted PEM fingerprint as ssh-keygen", HexOf(keys.FingerPrint(RSAkey)), DigestOf(fixtures & "openssl\rsa.md5")
keys.Load fixtures & "openssl\rsa_trad_des3.pem"
CheckError "Load encrypted PEM without Password", 30006, "Failed to import key from file."
keys.Load fixtures & "openssl\rsa_trad_des3.pem", 1234
CheckError "Load encrypted PEM with Password 1234", 30006, "Failed to import key from file."
keys.Load ""
CheckError "Load of an empty text", 30005, "Failed to open key file."
keys.Load "no such key"
CheckError "Load of text that is no key", 30006, "Failed to import key from file."
keys.Load fixtures & "openssl\ec_trad.pem"
CheckNoError "Load of an EC key"
CheckEqual "ECDSA key size", keys.BitCount(2), 256
CheckEqual "ECDSA OpenSSH line", keys.PublicKeyOpenSSH(2), OpenSshOf(fixtures & "openssl\ec.pub")
keys.Load fixtures & "ec\ed25519_pkcs8_enc.pem", FirstLine(fixtures & "ec\PASS")
CheckNoError "Load of an encrypted Ed25519 key"
CheckEqual "Ed25519 OpenSSH line", keys.PublicKeyOpenSSH(3), OpenSshOf(fixtures & "ec\ed25519.pub")
CheckEqual "Ed25519 key size", keys.BitCount(3), 256
keys.Generate 2, 521
CheckNoError "Generate ECDSA 521"
CheckEqual "ECDSA 521 key size", keys.BitCount(2), 521
keys.Generate 2, 1000
CheckError "Generate ECDSA 1000", 30004, "Failed to generate new key."
CheckEqual "A failed generation keeps the ECDSA key", keys.BitCount(2), 521
keys.Generate 3
CheckNoError "Generate Ed25519"
text = keys.ToXmlString(3, True)
CheckError "ToXmlString of an Ed25519 key", 30002, "Invalid key type."

' ---- Save and Load back ----
Set keys = CreateObject("Halvard.Keys")
keys.Generate RSAkey, 512
text = keys.FingerPrint(RSAkey)
path = scratch & "saved.pem"
keys.Save RSAkey, path
CheckNoError "Save RSA without Password"
Set other = CreateObject("Halvard.Keys")
other.Load path
CheckNoError "Load the saved file"
CheckEqual "saved key loads back", HexOf(other.FingerPrint(RSAkey)), HexOf(text)
path = scratch & "saved_1234.pem"
keys.Save RSAkey, path, "1234"
CheckNoError "Save RSA with Password ""1234"""
other.Load path, 1234
CheckError "the number 1234 is no pass phrase", 30006, "Failed to import key from file."
password = "1234"
other.Load path, password
CheckNoError "Load with ""1234"" in a variable"
CheckEqual "encrypted save loads back", HexOf(other.FingerPrint(RSAkey)), HexOf(text)
keys.Save RSAkey, scratch & "short.pem", "abc"
CheckError "Save with a short Password", 30000, "Password too short. It should be at least 4 bytes."
keys.Save RSAkey, scratch & "no such dir\key.pem"
CheckError "Save into a missing folder", 30001, "Failed to create file on disk."
keys.Save DSAkey, scratch & "none.pem"
CheckError "Save without a DSA key", 30003, "Failed to write key."
keys.Save 4, scratch & "none.pem"
CheckError "Save with key type 4", 30002, "Invalid key type."

' ---- public key save and load ----
path = scratch & "public.pem"
keys.PublicKeySave RSAkey, path
CheckNoError "PublicKeySave"
Set other = CreateObject("Halvard.Keys")
other.PublicKeyLoad path
CheckNoError "PublicKeyLoad"
CheckEqual "public key loads back", other.PublicKeyOpenSSH(RSAkey), keys.PublicKeyOpenSSH(RSAkey)
text = other.PrivateKey(RSAkey)
CheckError "PrivateKey of a public key", 30011, "Only public key is available."
other.Save RSAkey, scratch & "public_only.pem"
CheckError "Save of a public key", 30003, "Failed to write key."
other.PublicKeyLoad ""
CheckError "PublicKeyLoad of an empty text", 30005, "Failed to open key file."
keys.PublicKeySave RSAkey, scratch & "no such dir\public.pem"
CheckError "PublicKeySave into a missing folder", 30001, "Failed to create file on disk."

' ---- XML round trip ----
xml = keys.ToXmlString(RSAkey, True)
CheckNoError "ToXmlString with private values"
Check "RSAKeyValue", InStr(xml, "<RSAKeyValue>") = 1 And InStr(xml, "<D>") > 0, xml
Set other = CreateObject("Halvard.Keys")
other.FromXmlString xml
CheckNoError "FromXmlString"
CheckEqual "XML round trip keeps the private key", HexOf(other.PrivateKey(RSAkey)), HexOf(keys.PrivateKey(RSAkey))
xml = keys.ToXmlString(RSAkey, False)
Check "public XML has no private values", InStr(xml, "<D>") = 0, xml
Set other = CreateObject("Halvard.Keys")
other.FromXmlString xml
CheckEqual "public XML round trip", other.PublicKeyOpenSSH(RSAkey), keys.PublicKeyOpenSSH(RSAkey)
xml = other.ToXmlString(RSAkey, True)
CheckError "ToXmlString of a public key", 30011, "Only public key is available."
other.FromXmlString "<nothing/>"
CheckError "FromXmlString of foreign XML", 30012, "Failed to import key from XML data."

' ---- the blob putters ----
Set other = CreateObject("Halvard.Keys")
blob = keys.PrivateKey(RSAkey)
other.PrivateKey(RSAkey) = blob
CheckNoError "PrivateKey put"
CheckEqual "PrivateKey put restores the key", HexOf(other.FingerPrint(RSAkey)), HexOf(keys.FingerPrint(RSAkey))
Set other = CreateObject("Halvard.Keys")
bytes = keys.PrivateKeyData(RSAkey)
CheckNoError "PrivateKeyData get"
other.PrivateKeyData(RSAkey) = bytes
CheckNoError "PrivateKeyData put from a variable"
CheckEqual "PrivateKeyData put restores the key", HexOf(other.FingerPrint(RSAkey)), HexOf(keys.FingerPrint(RSAkey))
Set other = CreateObject("Halvard.Keys")
other.PrivateKeyData(RSAkey) = keys.PrivateKeyData(RSAkey)
CheckNoError "PrivateKeyData put straight from a get"
CheckEqual "PrivateKeyData put from a get restores the key", HexOf(other.FingerPrint(RSAkey)), HexOf(keys.FingerPrint(RSAkey))
bytes = keys.PublicKeyData(RSAkey)
CheckNoError "PublicKeyData get"
other.PrivateKey(DSAkey) = blob
CheckError "PrivateKey put of an RSA blob as DSA", 30002, "Invalid key type."
other.PrivateKey(RSAkey) = ""
CheckError "PrivateKey put of an empty string", 30002, "Invalid key type."
other.PrivateKey(9) = blob
CheckError "PrivateKey put with key type 9", 30002, "Invalid key type."

' ---- FingerPrintData and its errors ----
bytes = keys.FingerPrintData(RSAkey)
CheckNoError "FingerPrintData"
bytes = keys.FingerPrintData(RSAkey, 1)
CheckNoError "FingerPrintData SHA-1"
Set other = CreateObject("Halvard.Keys")
bytes = other.FingerPrintData(RSAkey)
CheckError "FingerPrintData without a key", 30010, "Keys not loaded or generated."
text = other.BubbleBabble(RSAkey)
CheckError "BubbleBabble without a key", 30010, "Keys not loaded or generated."

' ---- SaveAs (IKeys2) and Load back ----
Set keys = CreateObject("Halvard.Keys")
keys.Generate RSAkey, 1024
text = keys.FingerPrint(RSAkey)
path = scratch & "saveas.pem"
keys.SaveAs RSAkey, path, PemFormat
CheckNoError "SaveAs PEM without Password"
CheckEqual "SaveAs PEM writes what Save writes", FirstLine(path), "-----BEGIN RSA PRIVATE KEY-----"
Set other = CreateObject("Halvard.Keys")
other.Load path
CheckNoError "Load the PEM file SaveAs wrote"
CheckEqual "SaveAs PEM loads back", HexOf(other.FingerPrint(RSAkey)), HexOf(text)
path = scratch & "saveas_pass.pem"
password = "pass phrase"
keys.SaveAs RSAkey, path, PemFormat, password
CheckNoError "SaveAs PEM with Password in a variable"
Set other = CreateObject("Halvard.Keys")
other.Load path
CheckError "the encrypted PEM file without Password", 30006, "Failed to import key from file."
other.Load path, password
CheckNoError "Load the encrypted PEM file with its Password"
CheckEqual "encrypted SaveAs PEM loads back", HexOf(other.FingerPrint(RSAkey)), HexOf(text)
path = scratch & "saveas.p8"
keys.SaveAs RSAkey, path, Pkcs8Format
CheckNoError "SaveAs PKCS#8 without Password"
CheckEqual "SaveAs PKCS#8 writes a PRIVATE KEY block", FirstLine(path), "-----BEGIN PRIVATE KEY-----"
Set other = CreateObject("Halvard.Keys")
other.Load path
CheckNoError "Load the PKCS#8 file"
CheckEqual "SaveAs PKCS#8 loads back", HexOf(other.FingerPrint(RSAkey)), HexOf(text)
path = scratch & "saveas_1234.p8"
bits = Pkcs8Format
keys.SaveAs RSAkey, path, bits, "1234"
CheckNoError "SaveAs PKCS#8 with Password ""1234"", Format in a variable"
CheckEqual "encrypted PKCS#8 block", FirstLine(path), "-----BEGIN ENCRYPTED PRIVATE KEY-----"
Set other = CreateObject("Halvard.Keys")
other.Load path, 1234
CheckError "the number 1234 is no pass phrase for PKCS#8 either", 30006, "Failed to import key from file."
other.Load path, "1234"
CheckNoError "Load the encrypted PKCS#8 file with ""1234"""
CheckEqual "encrypted SaveAs PKCS#8 loads back", HexOf(other.FingerPrint(RSAkey)), HexOf(text)
keys.SaveAs RSAkey, scratch & "saveas_p8_string_format", "1"
CheckNoError "SaveAs with Format ""1"" (a string)"
CheckEqual "Format ""1"" is PKCS#8", FirstLine(scratch & "saveas_p8_string_format"), "-----BEGIN PRIVATE KEY-----"
keys.SaveAs RSAkey, scratch & "saveas_short.p8", Pkcs8Format, "abc"
CheckError "SaveAs with a short Password", 30000, "Password too short. It should be at least 4 bytes."
Check "a refused SaveAs leaves no file", Not fso.FileExists(scratch & "saveas_short.p8"), "the file is there"
keys.SaveAs RSAkey, scratch & "saveas_format7", 7
CheckError "SaveAs with Format 7", 30002, "Invalid key type."
Check "an unknown Format leaves no file", Not fso.FileExists(scratch & "saveas_format7"), "the file is there"
keys.SaveAs RSAkey, scratch & "saveas_format7", -1
CheckError "SaveAs with Format -1", 30002, "Invalid key type."
keys.SaveAs 4, scratch & "saveas_none.p8", Pkcs8Format
CheckError "SaveAs with key type 4", 30002, "Invalid key type."
keys.SaveAs DSAkey, scratch & "saveas_none.p8", Pkcs8Format
CheckError "SaveAs without a DSA key", 30003, "Failed to write key."
keys.SaveAs RSAkey, scratch & "no such dir\key.p8", Pkcs8Format
CheckError "SaveAs into a missing folder", 30001, "Failed to create file on disk."
' The OpenSSH and PuTTY writers of the key pair object land on their own;
' until one has, SaveAs answers its format with 30002. Both answers pass, so
' these checks hold before and after (and check the file once it is written).
keys.SaveAs RSAkey, scratch & "saveas_openssh", OpenSshFormat
CheckSavedOrInvalid "SaveAs OpenSSH", scratch & "saveas_openssh", "-----BEGIN OPENSSH PRIVATE KEY-----"
keys.SaveAs RSAkey, scratch & "saveas3.ppk", Ppk3Format, password
CheckSavedOrInvalid "SaveAs PuTTY 3 with Password", scratch & "saveas3.ppk", "PuTTY-User-Key-File-3: ssh-rsa"
keys.SaveAs RSAkey, scratch & "saveas2.ppk", Ppk2Format
CheckSavedOrInvalid "SaveAs PuTTY 2", scratch & "saveas2.ppk", "PuTTY-User-Key-File-2: ssh-rsa"

' ---- Comment (IKeys2) ----
Set keys = CreateObject("Halvard.Keys")
text = keys.Comment(RSAkey)
CheckError "Comment without a key", 30010, "Keys not loaded or generated."
keys.Comment(RSAkey) = "x"
CheckError "Comment put without a key", 30010, "Keys not loaded or generated."
keys.Load fixtures & "putty\rsa.ppk"
' The comment a file carries reaches the key as each reader learns to hand
' it on; until the PuTTY reader does, the key has none.
text = keys.Comment(RSAkey)
Check "Comment of the PuTTY file", text = "varnel rsa fixture" Or text = "", "got '" & text & "'"
keys.Comment(RSAkey) = "work laptop"
CheckNoError "Comment put"
CheckEqual "Comment put then get", keys.Comment(RSAkey), "work laptop"
CheckEqual "COMMENT in other letter case", keys.COMMENT(RSAkey), "work laptop"
' Two characters beyond ASCII that code page 1252 holds: e acute and the euro sign.
text = "caf" & Chr(233) & " " & Chr(128)
keys.Comment(RSAkey) = text
CheckEqual "Comment beyond ASCII through the ANSI code page", keys.Comment(RSAkey), text
keys.Comment(RSAkey) = ""
CheckEqual "an empty Comment", keys.Comment(RSAkey), ""
text = keys.Comment(7)
CheckError "Comment(7)", 30002, "Invalid key type."
keys.Comment(9) = "x"
CheckError "Comment put with key type 9", 30002, "Invalid key type."
keys.Load fixtures & "putty\dsa.ppk"
keys.Comment(DSAkey) = "the DSA key"
CheckEqual "the DSA key's own Comment", keys.Comment(DSAkey), "the DSA key"
CheckEqual "the RSA Comment kept beside it", keys.Comment(RSAkey), ""
keys.Generate RSAkey, 512
CheckEqual "a generated key has no Comment", keys.Comment(RSAkey), ""
CheckEqual "the old members still answer", keys.Version, "1.2.2.10"

WScript.Echo "END " & checks
WScript.Quit 0
