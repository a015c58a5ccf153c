#!/usr/bin/python3
"""Reads a private key file with paramiko or pyca/cryptography and prints the
OpenSSH public line ("type Base64") of what it read.

    read_key.py paramiko|pyca FILE PASSFILE

PASSFILE's first line is the pass phrase ("-": none). Exit 0 with the line,
1 with the library's words when it refuses the file, 3 when the library is
not installed (the test then skips).
"""
import sys


def first_line(path):
    if path == "-":
        return None
    with open(path, "rb") as f:
        return f.readline().rstrip(b"\r\n")


def with_paramiko(path, password):
    try:
        import paramiko
    except ImportError:
        sys.exit(3)
    errors = []
    for cls in (paramiko.RSAKey, paramiko.DSSKey, paramiko.ECDSAKey, paramiko.Ed25519Key):
        try:
            key = cls.from_private_key_file(path, password=password)
            return key.get_name() + " " + key.get_base64()
        except paramiko.SSHException as e:
            errors.append(f"{cls.__name__}: {e}")
    raise ValueError("; ".join(errors))


def with_pyca(path, password):
    try:
        from cryptography.hazmat.primitives import serialization
    except ImportError:
        sys.exit(3)
    with open(path, "rb") as f:
        data = f.read()
    if b"OPENSSH PRIVATE KEY" in data:
        key = serialization.load_ssh_private_key(data, password)
    else:
        key = serialization.load_pem_private_key(data, password)
    line = key.public_key().public_bytes(serialization.Encoding.OpenSSH, serialization.PublicFormat.OpenSSH)
    return line.decode()


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("paramiko", "pyca"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    reader = with_paramiko if sys.argv[1] == "paramiko" else with_pyca
    try:
        print(reader(sys.argv[2], first_line(sys.argv[3])))
    except Exception as e:  # the library's words, whatever its exception
        print(f"{type(e).__name__}: {e}", file=sys.stderr)
        sys.exit(1)


main()
