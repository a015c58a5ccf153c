// The Go side of the in-process peer benchmark (bench/peers/run.sh):
// golang.org/x/crypto/ssh loads one key file and computes its MD5
// fingerprint, over and over. Same arguments and output as varnel_load.cpp:
//
//	go_load FILE PASSFILE|- ROUNDS BUDGET_MS
//
// It is built offline in GOPATH mode against Debian's
// golang-golang-x-crypto-dev (GO111MODULE=off GOPATH=/usr/share/gocode).
package main

import (
	"bytes"
	"crypto"
	"fmt"
	"os"
	"strconv"
	"time"

	"golang.org/x/crypto/ssh"
)

// A round never loads more keys than this, however fast a load is.
const maxKeysPerRound = 1000000

// Rounds and budget beyond these are typing mistakes, not benchmarks.
const (
	maxRounds   = 1000
	maxBudgetMs = 60000
)

// loadAndFingerprint is one timed unit: read the file, parse the private
// key, build its public key and take the MD5 fingerprint.
func loadAndFingerprint(path string, pass []byte) (string, error) {
	data, err := os.ReadFile(path)
	if err != nil {
		return "", err
	}
	var key interface{}
	if pass == nil {
		key, err = ssh.ParseRawPrivateKey(data)
	} else {
		key, err = ssh.ParseRawPrivateKeyWithPassphrase(data, pass)
	}
	if err != nil {
		return "", err
	}
	signer, ok := key.(crypto.Signer)
	if !ok {
		return "", fmt.Errorf("no public key in %T", key)
	}
	pub, err := ssh.NewPublicKey(signer.Public())
	if err != nil {
		return "", err
	}
	return ssh.FingerprintLegacyMD5(pub), nil
}

func count(text string, max int) int {
	v, err := strconv.Atoi(text)
	if err != nil || v <= 0 || v > max {
		return 0
	}
	return v
}

func main() {
	if len(os.Args) != 5 {
		fmt.Fprintf(os.Stderr, "usage: %s FILE PASSFILE|- ROUNDS BUDGET_MS\n", os.Args[0])
		os.Exit(2)
	}
	path := os.Args[1]
	rounds := count(os.Args[3], maxRounds)
	budgetMs := count(os.Args[4], maxBudgetMs)
	if rounds == 0 || budgetMs == 0 {
		fmt.Fprintf(os.Stderr, "ROUNDS must be 1..%d and BUDGET_MS 1..%d\n", maxRounds, maxBudgetMs)
		os.Exit(2)
	}
	var pass []byte
	if os.Args[2] != "-" {
		text, err := os.ReadFile(os.Args[2])
		if err != nil {
			fmt.Fprintln(os.Stderr, "cannot read the pass phrase file")
			os.Exit(2)
		}
		if i := bytes.IndexAny(text, "\r\n"); i >= 0 {
			text = text[:i]
		}
		pass = text
	}

	fp, err := loadAndFingerprint(path, pass)
	if err != nil {
		fmt.Printf("unsupported: %v\n", err)
		os.Exit(3)
	}
	fmt.Printf("md5 %s\n", fp)

	// Warm up for half a budget and take the keys per round from it.
	budget := time.Duration(budgetMs) * time.Millisecond
	warm := 0
	start := time.Now()
	for {
		loadAndFingerprint(path, pass)
		warm++
		if time.Since(start) >= budget/2 {
			break
		}
	}
	perKey := time.Since(start) / time.Duration(warm)
	if perKey < 1 {
		perKey = 1
	}
	n := int(budget / perKey)
	if n < 1 {
		n = 1
	}
	if n > maxKeysPerRound {
		n = maxKeysPerRound
	}
	fmt.Printf("n %d\n", n)

	for r := 0; r < rounds; r++ {
		start := time.Now()
		for i := 0; i < n; i++ {
			if _, err := loadAndFingerprint(path, pass); err != nil {
				fmt.Printf("unsupported: a later load failed: %v\n", err)
				os.Exit(3)
			}
		}
		fmt.Printf("ns %d\n", time.Since(start).Nanoseconds()/int64(n))
	}
}
