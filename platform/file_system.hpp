// The system's calls under the file writer (platform/file.cpp): the steps
// that differ between systems, each small, one implementation per system
// (file_posix.cpp, file_windows.cpp). What the steps are put together into
// (when a temporary is made, the order of a commit of several files, what
// is put back when one fails, a rewrite's checks) is written once, in
// file.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <varnel/result.hpp>
#include <varnel/secure.hpp>

#include "platform/file.hpp"

namespace varnel::platform::system {

// Where a file goes: its folder (held open where the system allows) and its
// name there. Made by Locate.
struct Place;
// A temporary holding new content for a place, not yet visible under the
// target's name. Removed (or never linked) when destroyed uncommitted.
struct Temporary;
// The file a rewrite read: held open and locked, with what the new file
// must keep of it (identity, owner, group, mode or access list).
struct Original;

struct PlaceDeleter {
    void operator()(Place* place) const noexcept;
};
struct TemporaryDeleter {
    void operator()(Temporary* temporary) const noexcept;
};
struct OriginalDeleter {
    void operator()(Original* original) const noexcept;
};
using PlacePtr = std::unique_ptr<Place, PlaceDeleter>;
using TemporaryPtr = std::unique_ptr<Temporary, TemporaryDeleter>;
using OriginalPtr = std::unique_ptr<Original, OriginalDeleter>;

// The target split into folder and name, its folder opened or checked.
Result<PlacePtr> Locate(std::string_view target);
// What is at the place, never through a link; `exists` tells whether
// anything is. Refuses what the policy refuses.
Outcome Examine(const Place& place, Replace policy, bool& exists);

// A new, empty temporary for `place`: where the system can, one that has no
// name until it is put in place (so nothing is left even by a kill);
// otherwise a 0600 file beside the target that the signal cleanup (and, on
// Windows, the file's closing) removes until it is put in place.
// On Windows a private one gets the owner-only access list at its creation.
Result<TemporaryPtr> CreateTemporary(const Place& place, FileMode mode);
// False: temporaries are named from the start, as on a file system that has
// no unnamed files (for the tests of that path; true by default).
void UseUnnamedTemporaries(bool use) noexcept;
Outcome WriteTemporary(Temporary& temporary, std::span<const std::uint8_t> bytes);
// The content starts on its way to the disk without waiting: done for
// every file of a commit before the first is synced.
void StartWriteback(Temporary& temporary) noexcept;
// The temporary's final mode (FileMode, or what `keep` had).
Outcome SetFinalMode(Temporary& temporary, FileMode mode, const Original* keep);
// The content on the disk; after it, only PutTemporary. Several
// temporaries may be synced at once, each from a thread of its own: syncs
// that wait together share the file system's commit to the disk.
Outcome SyncTemporary(Temporary& temporary);
// The finished temporary under the target's name. Without MayReplace, only
// where nothing is (no window in which a file that appeared meanwhile is
// replaced).
Outcome PutTemporary(const Place& place, Temporary& temporary, Replace policy);

// The file now at the place kept under a second, random name beside it
// (a hard link). `aside` receives that name.
Outcome LinkAside(const Place& place, std::string& aside);
// The kept file back under the target's name.
bool PutBack(const Place& place, const std::string& aside);
// The kept file under the target's name plus `suffix` (FILE.old).
Outcome RenameAside(const Place& place, const std::string& aside, std::string_view suffix);
void RemoveAside(const Place& place, const std::string& aside) noexcept;
// The file at the target's name removed (a new file that must make way).
bool RemoveTarget(const Place& place) noexcept;
// A name kept aside, for a message.
std::string AsideName(const Place& place, const std::string& aside);

// The renames made in these places on the disk: each folder synced once,
// however many of the places it holds. `which` receives the index of the
// place whose folder failed.
Outcome SyncFolders(std::span<const Place* const> places, std::size_t& which);

// Signals that would end the program held back while it lives: while
// temporaries are named and files renamed, so that a signal in between
// leaves neither a temporary the cleanup does not know of nor one file of a
// pair replaced and not the other. (Windows: nothing to hold; its console
// events wait for the cleanup's lock.)
class SignalsHeld {
public:
    SignalsHeld() noexcept;
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    alignas(8) unsigned char saved_[128];
};

// The file at the place opened and locked for a rewrite; read into
// `content` (at most `limit` bytes) when one is given, else left for
// ReadOriginal.
Result<OriginalPtr> OpenOriginal(const Place& place, std::size_t limit, const RewriteRules& rules,
                                 SecureBytes* content);
// The next bytes of the file opened (0 at its end).
Result<std::size_t> ReadOriginal(Original& original, std::span<std::uint8_t> into);
// The place still holds the file read, unchanged.
Outcome StillAsRead(const Place& place, const Original& original);
// Just before the new file takes the original's name: Windows lets no name
// be replaced while a handle on its file is open, so the original is closed
// (and its lock ends) there; POSIX systems keep both until the rewrite goes.
void LetGo(Original& original) noexcept;

}  // namespace varnel::platform::system
