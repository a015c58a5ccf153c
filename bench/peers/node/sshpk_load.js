// The sshpk side of the in-process peer benchmark (bench/peers/run.sh):
// sshpk loads one key file and computes its MD5 fingerprint, over and over.
// Same arguments and output as varnel_load.cpp:
//
//   node sshpk_load.js FILE PASSFILE|- ROUNDS BUDGET_MS
'use strict';

const fs = require('fs');
const sshpk = require('sshpk');

// A round never loads more keys than this, however fast a load is.
const MAX_KEYS_PER_ROUND = 1000000;
// Rounds and budget beyond these are typing mistakes, not benchmarks.
const MAX_ROUNDS = 1000;
const MAX_BUDGET_MS = 60000;

// One timed unit: read the file, parse the private key, take the MD5
// fingerprint and spell it in hexadecimal.
function loadAndFingerprint(path, options) {
  const data = fs.readFileSync(path);
  const key = sshpk.parsePrivateKey(data, 'auto', options);
  if (!sshpk.PrivateKey.isPrivateKey(key)) throw new Error('no private key');
  return key.fingerprint('md5').toString('hex');
}

function count(text, max) {
  const v = /^[0-9]+$/.test(text) ? Number(text) : 0;
  return v > 0 && v <= max ? v : 0;
}

function main(argv) {
  if (argv.length !== 4) {
    process.stderr.write('usage: node sshpk_load.js FILE PASSFILE|- ROUNDS BUDGET_MS\n');
    return 2;
  }
  const [path, passFile] = argv;
  const rounds = count(argv[2], MAX_ROUNDS);
  const budgetMs = count(argv[3], MAX_BUDGET_MS);
  if (rounds === 0 || budgetMs === 0) {
    process.stderr.write(`ROUNDS must be 1..${MAX_ROUNDS} and BUDGET_MS 1..${MAX_BUDGET_MS}\n`);
    return 2;
  }
  const options = {};
  if (passFile !== '-') {
    let text;
    try {
      text = fs.readFileSync(passFile);
    } catch (e) {
      process.stderr.write('cannot read the pass phrase file\n');
      return 2;
    }
    let end = text.findIndex((b) => b === 0x0a || b === 0x0d);
    if (end < 0) end = text.length;
    options.passphrase = text.subarray(0, end);
  }

  let fp;
  try {
    fp = loadAndFingerprint(path, options);
  } catch (e) {
    process.stdout.write(`unsupported: ${e.name}: ${String(e.message).split('\n')[0]}\n`);
    return 3;
  }
  process.stdout.write(`md5 ${fp}\n`);

  // Warm up for half a budget and take the keys per round from it.
  const budgetNs = BigInt(budgetMs) * 1000000n;
  let warm = 0n;
  const start = process.hrtime.bigint();
  do {
    loadAndFingerprint(path, options);
    warm += 1n;
  } while (process.hrtime.bigint() - start < budgetNs / 2n);
  let perKey = (process.hrtime.bigint() - start) / warm;
  if (perKey < 1n) perKey = 1n;
  let n = Number(budgetNs / perKey);
  n = Math.min(Math.max(n, 1), MAX_KEYS_PER_ROUND);
  process.stdout.write(`n ${n}\n`);

  for (let r = 0; r < rounds; r++) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) {
      try {
        loadAndFingerprint(path, options);
      } catch (e) {
        process.stdout.write(`unsupported: a later load failed: ${e.name}\n`);
        return 3;
      }
    }
    process.stdout.write(`ns ${(process.hrtime.bigint() - t0) / BigInt(n)}\n`);
  }
  return 0;
}

process.exitCode = main(process.argv.slice(2));
