// For programs built on the library: process-wide settings that a library
// must leave to its host, made for a process that runs one job and ends.
#pragma once

#include <varnel/export.hpp>

#include <string>

namespace VARNEL_PUBLIC varnel {

// The crypto library's start-up for a program, first thing in main (before
// anything allocates through the crypto library):
//  - every block the crypto library frees is wiped first: its decoders
//    leave copies of private numbers in what they free, and only a
//    process-wide allocator reaches them;
//  - the crypto library's error strings and its clean-up at exit are left
//    out (the program says its own words; at exit the memory goes with the
//    process, and secrets were wiped by their owners before);
//  - the tables of every cipher and digest name are not filled: only the
//    traditional PEM reader needs them, and it fills them when it meets a
//    DEK-Info line.
// The configuration file (which may carry a system crypto policy) is still
// read, on the crypto library's first use.
// False when it came too late for the freed blocks to be wiped.
bool StartProgram();

// Makes every signal whose default action ends the process remove the
// temporaries of the file writers open when it arrives, then end the
// process as the signal would. The library installs no handler of its own.
// Call it once, early, before any thread starts.
void InstallTemporaryFileCleanup();

// The crypto library's name and version, as it gives them.
std::string CryptoLibraryVersion();

}  // namespace varnel
