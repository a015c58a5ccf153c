// The file writer of platform/file.hpp, the same on every system: when a
// temporary is made (at the first byte to write, never before), the order of
// a commit of one file or several, what goes back when one fails, and a
// rewrite's checks. The system's own calls are in file_system.hpp's halves.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/file_system.hpp"

namespace varnel::platform {
namespace {

constexpr char kOldSuffix[] = ".old";

Error Closed() { return MakeError(Reason::InvalidArgument, "the file is closed"); }

}  // namespace

struct AtomicFile::State {
    std::string target;  // as the caller named it
    system::PlacePtr place;
    system::TemporaryPtr temporary;  // made by the first write
    FileMode mode = FileMode::Private;
    Replace policy = Replace::MayReplace;
    // A rewrite's file as read: kept (owner, group, mode) and checked
    // still there, unchanged, before it is replaced. Owned by the Rewrite.
    system::Original* original = nullptr;
    bool done = false;  // committed or failed: no more writes

    void Discard() noexcept {
        temporary.reset();
        done = true;
    }

    Outcome Made() {
        if (temporary) return {};
        Result<system::TemporaryPtr> made = system::CreateTemporary(*place, mode);
        if (!made) return std::move(made).error();
        temporary = std::move(made.value());
        return {};
    }
};

namespace {

// Every temporary of a commit on the disk before any is renamed: all synced
// at once, the first from this thread and each other one from a thread of
// its own, so that a commit of a key and its public file waits for the
// disk once, not once per file. Where no thread can be had, the rest are
// synced in turn. The first failure in the files' order is told, with its
// index in `which`.
Outcome SyncAll(const std::vector<system::Temporary*>& temporaries, std::size_t& which) {
    std::vector<Outcome> outcomes(temporaries.size());
    std::vector<std::thread> helpers;
    helpers.reserve(temporaries.size() > 0 ? temporaries.size() - 1 : 0);
    try {
        for (std::size_t i = 1; i < temporaries.size(); ++i) {
            helpers.emplace_back([&temporaries, &outcomes, i]() noexcept {
                try {
                    outcomes[i] = system::SyncTemporary(*temporaries[i]);
                } catch (...) {
                    outcomes[i] = MakeError(Reason::Failed, "the file could not be synced");
                }
            });
        }
    } catch (const std::system_error&) {
        // The helpers made so far sync theirs; the others are synced below.
    }
    if (!temporaries.empty()) outcomes[0] = system::SyncTemporary(*temporaries[0]);
    for (std::thread& helper : helpers) helper.join();
    for (std::size_t i = helpers.size() + 1; i < temporaries.size(); ++i) {
        outcomes[i] = system::SyncTemporary(*temporaries[i]);
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i]) {
            which = i;
            return std::move(outcomes[i]);
        }
    }
    return {};
}

}  // namespace

Outcome CheckTarget(std::string_view target, Replace policy) {
    Result<system::PlacePtr> place = system::Locate(target);
    if (!place) return std::move(place).error();
    bool exists = false;
    return system::Examine(*place.value(), policy, exists);
}

AtomicFile::AtomicFile(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;
AtomicFile::~AtomicFile() = default;

const std::string& AtomicFile::target() const noexcept {
    static const std::string kNone;
    return state_ ? state_->target : kNone;
}

Result<AtomicFile> AtomicFile::Create(std::string_view target, FileMode mode, Replace policy) {
    Result<system::PlacePtr> place = system::Locate(target);
    if (!place) return std::move(place).error();
    bool exists = false;
    if (Outcome checked = system::Examine(*place.value(), policy, exists); !checked) {
        return std::move(checked).error();
    }
    auto state = std::make_unique<State>();
    state->target = std::string(target);
    state->place = std::move(place.value());
    state->mode = mode;
    state->policy = policy;
    return AtomicFile(std::move(state));
}

Outcome AtomicFile::Write(std::span<const std::uint8_t> bytes) {
    if (!state_ || state_->done) return Closed();
    if (bytes.empty()) return {};
    Outcome written = state_->Made();
    if (written) written = system::WriteTemporary(*state_->temporary, bytes);
    if (!written) state_->Discard();
    return written;
}

Outcome AtomicFile::Commit() { return CommitAll({this}); }

Outcome AtomicFile::CommitAll(std::span<AtomicFile* const> files, std::size_t* which) {
    std::vector<State*> states;
    auto stop = [&](std::size_t index, Error error) -> Outcome {
        for (AtomicFile* file : files) {
            if (file != nullptr && file->state_) file->state_->Discard();
        }
        if (which != nullptr) *which = index;
        return error;
    };
    for (AtomicFile* file : files) {
        if (file == nullptr || !file->state_ || file->state_->done) return stop(states.size(), Closed());
        states.push_back(file->state_.get());
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (Outcome made = states[i]->Made(); !made) return stop(i, std::move(made).error());
        system::StartWriteback(*states[i]->temporary);
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        State& s = *states[i];
        if (Outcome set = system::SetFinalMode(*s.temporary, s.mode, s.original); !set) {
            return stop(i, std::move(set).error());
        }
    }
    std::vector<system::Temporary*> temporaries;
    temporaries.reserve(states.size());
    for (State* s : states) temporaries.push_back(s->temporary.get());
    std::size_t unsynced = 0;
    if (Outcome synced = SyncAll(temporaries, unsynced); !synced) {
        return stop(unsynced, std::move(synced).error());
    }

    const system::SignalsHeld held;
    // Every target is checked again (something may have appeared there since
    // Create; a rewrite's file must still be the one read). With several
    // files, each existing target is also kept under a second name, a hard
    // link beside it: the old file stays whole in its folder while the new
    // ones go in, and goes back with one rename when a later one fails.
    // Links are dropped once all are in. The signals held here cannot
    // interrupt this; a crash of the machine may leave such a link
    // (.varnel-*.old, the old file), never a half-written key. A file
    // system without hard links refuses the pair rather than risk one new
    // file beside one old.
    std::vector<std::string> backups(states.size());
    auto drop_backups = [&](std::size_t from) {
        for (std::size_t i = from; i < states.size(); ++i) {
            if (!backups[i].empty()) system::RemoveAside(*states[i]->place, backups[i]);
            backups[i].clear();
        }
    };
    for (std::size_t i = 0; i < states.size(); ++i) {
        State& s = *states[i];
        bool exists = false;
        Outcome checked = system::Examine(*s.place, s.policy, exists);
        if (checked && s.original != nullptr) checked = system::StillAsRead(*s.place, *s.original);
        if (checked && exists && states.size() > 1) {
            checked = system::LinkAside(*s.place, backups[i]);
            if (!checked) {
                Error error = std::move(checked).error();
                error.detail = "cannot keep the old file while the others are replaced: " + error.detail;
                checked = std::move(error);
            }
        }
        if (!checked) {
            drop_backups(0);
            return stop(i, std::move(checked).error());
        }
    }

    for (State* s : states) {
        if (s->original != nullptr) system::LetGo(*s->original);
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        Outcome put = system::PutTemporary(*states[i]->place, *states[i]->temporary, states[i]->policy);
        if (put) continue;
        Error error = std::move(put).error();
        // The files already in place make way for the old ones again: the
        // kept link renamed back, or the new file removed where none was.
        for (std::size_t j = 0; j < i; ++j) {
            State& s = *states[j];
            const bool restored =
                backups[j].empty() ? system::RemoveTarget(*s.place) : system::PutBack(*s.place, backups[j]);
            if (!restored) {
                error.detail += "; " + s.target + " was replaced and could not be put back" +
                                (backups[j].empty()
                                     ? ""
                                     : " (the old file is " + system::AsideName(*s.place, backups[j]) + ")");
            }
            backups[j].clear();  // restored, or kept for the user
        }
        drop_backups(i);
        return stop(i, std::move(error));
    }
    drop_backups(0);
    for (State* s : states) s->done = true;

    // The renames on the disk: each folder once, however many files it got.
    std::vector<const system::Place*> places;
    places.reserve(states.size());
    for (State* s : states) places.push_back(s->place.get());
    std::size_t failed = 0;
    if (Outcome synced = system::SyncFolders(places, failed); !synced) {
        if (which != nullptr) *which = failed;
        return synced;
    }
    return {};
}

struct Rewrite::State {
    std::string target;
    RewriteRules rules;
    system::PlacePtr place;
    system::OriginalPtr original;  // open and locked until the rewrite goes
    SecureBytes content;
    std::size_t limit = 0;
    std::size_t read = 0;            // what a stream has read so far
    std::optional<AtomicFile> file;  // the new content, made by the first write
    bool done = false;
};

Rewrite::Rewrite(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Rewrite::Rewrite(Rewrite&& other) noexcept = default;
Rewrite::~Rewrite() = default;

const SecureBytes& Rewrite::content() const noexcept {
    static const SecureBytes kNone;
    return state_ ? state_->content : kNone;
}

const std::string& Rewrite::target() const noexcept {
    static const std::string kNone;
    return state_ ? state_->target : kNone;
}

namespace {

// The file a symbolic link at `target` names, or `target` itself.
Result<std::string> Followed(std::string_view target) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path{std::string(target)};
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return std::string(target);
    const fs::path named = fs::canonical(path, ec);
    if (ec) {
        const Reason reason = ec == std::errc::no_such_file_or_directory ? Reason::NotFound : Reason::Io;
        return MakeError(reason, "cannot follow its symbolic link: " + ec.message());
    }
    return named.string();
}

}  // namespace

Result<Rewrite> Rewrite::Open(std::string_view target, std::size_t limit, RewriteRules rules) {
    return Start(target, limit, rules, true);
}

Result<Rewrite> Rewrite::Stream(std::string_view target, std::size_t limit, RewriteRules rules) {
    return Start(target, limit, rules, false);
}

Result<Rewrite> Rewrite::Start(std::string_view target, std::size_t limit, RewriteRules rules, bool read) {
    std::string name(target);
    if (rules.follow_symlink) {
        Result<std::string> followed = Followed(target);
        if (!followed) return std::move(followed).error();
        name = std::move(followed.value());
    }
    Result<system::PlacePtr> place = system::Locate(name);
    if (!place) return std::move(place).error();
    bool exists = false;
    if (Outcome checked = system::Examine(*place.value(), Replace::MayReplace, exists); !checked) {
        return std::move(checked).error();
    }
    if (!exists) return MakeError(Reason::NotFound);
    auto state = std::make_unique<State>();
    state->target = std::move(name);
    state->rules = rules;
    state->limit = limit;
    Result<system::OriginalPtr> original =
        system::OpenOriginal(*place.value(), limit, rules, read ? &state->content : nullptr);
    if (!original) return std::move(original).error();
    state->place = std::move(place.value());
    state->original = std::move(original.value());
    return Rewrite(std::move(state));
}

Result<std::size_t> Rewrite::Read(std::span<std::uint8_t> into) {
    if (!state_ || state_->done) return Closed();
    // One byte past the limit tells a file of exactly `limit` bytes from a
    // longer one.
    const std::size_t room = state_->limit - state_->read;
    if (room < into.size()) into = into.first(room + 1);
    Result<std::size_t> got = system::ReadOriginal(*state_->original, into);
    if (!got) return got;
    if (got.value() > room) return MakeError(Reason::LimitExceeded);
    state_->read += got.value();
    return got;
}

Outcome Rewrite::Write(std::span<const std::uint8_t> bytes) {
    if (!state_ || state_->done) return Closed();
    if (!state_->file) {
        Result<AtomicFile> file = AtomicFile::Create(state_->target, FileMode::Private, Replace::MayReplace);
        if (!file) {
            state_->done = true;
            return std::move(file).error();
        }
        state_->file.emplace(std::move(file.value()));
        state_->file->state_->original = state_->original.get();
    }
    Outcome written = state_->file->Write(bytes);
    if (!written) state_->done = true;
    return written;
}

Outcome Rewrite::Replace(std::span<const std::uint8_t> bytes) {
    if (Outcome written = Write(bytes); !written) return written;
    return Commit();
}

Outcome Rewrite::Commit() {
    if (!state_ || state_->done) return Closed();
    // An empty new content still needs its file.
    if (!state_->file) {
        if (Outcome made = Write(std::span<const std::uint8_t>()); !made) return made;
    }
    state_->done = true;
    AtomicFile& file = *state_->file;

    // The old file kept under a second name beside it before the new one
    // goes in, renamed to TARGET.old only once it has.
    std::string kept;
    if (state_->rules.keep_old) {
        if (Outcome aside = system::LinkAside(*state_->place, kept); !aside) {
            Error error = std::move(aside).error();
            error.detail = "cannot keep the old file: " + error.detail;
            return error;
        }
    }
    Outcome committed = file.Commit();
    if (!kept.empty()) {
        if (!committed) {
            system::RemoveAside(*state_->place, kept);
        } else if (Outcome renamed = system::RenameAside(*state_->place, kept, kOldSuffix); !renamed) {
            system::RemoveAside(*state_->place, kept);
            Error error = std::move(renamed).error();
            error.detail = "the new file is in place, but the old one could not be kept as " +
                           state_->target + kOldSuffix + ": " + error.detail;
            committed = std::move(error);
        } else {
            const system::Place* places[] = {state_->place.get()};
            std::size_t failed = 0;
            committed = system::SyncFolders(places, failed);
        }
    }
    state_->file.reset();
    state_->original.reset();
    return committed;
}

}  // namespace varnel::platform
