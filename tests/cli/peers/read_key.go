// Reads a private key file with golang.org/x/crypto/ssh and prints the
// OpenSSH public line ("type Base64") of what it read.
//
//	read_key FILE PASSFILE
//
// PASSFILE's first line is the pass phrase ("-": none). Built offline in
// GOPATH mode against Debian's golang-golang-x-crypto-dev
// (GO111MODULE=off GOPATH=/usr/share/gocode).
package main

import (
	"bufio"
	"bytes"
	"fmt"
	"os"

	"golang.org/x/crypto/ssh"
)

func passphrase(path string) ([]byte, error) {
	if path == "-" {
		return nil, nil
	}
	f, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	defer f.Close()
	line, err := bufio.NewReader(f).ReadBytes('\n')
	if err != nil && len(line) == 0 {
		return nil, err
	}
	return bytes.TrimRight(line, "\r\n"), nil
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: read_key FILE PASSFILE")
		os.Exit(2)
	}
	data, err := os.ReadFile(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	pass, err := passphrase(os.Args[2])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var key interface{}
	if pass == nil {
		key, err = ssh.ParseRawPrivateKey(data)
	} else {
		key, err = ssh.ParseRawPrivateKeyWithPassphrase(data, pass)
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	// NewSignerFromKey takes the DSA keys too, which are no crypto.Signer.
	signer, err := ssh.NewSignerFromKey(key)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	os.Stdout.Write(bytes.TrimRight(ssh.MarshalAuthorizedKey(signer.PublicKey()), "\n"))
	fmt.Println()
}
