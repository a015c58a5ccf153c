// known_hosts files read and rewritten in one pass, in pieces: a file of
// any length costs a bounded amount of memory, like ssh-keygen's own pass.
//
// A rewrite is the component's FileRewrite in its streaming form, with its
// rules (the lock, the check that the file is the one read, owner, group and
// mode kept, hard links refused unless forced, FILE.old): the file is read
// through it in pieces and the new content written to it in pieces, and put
// in place only when every line was valid and something changed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include <varnel/files.hpp>
#include <varnel/known_hosts.hpp>

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Read and write in pieces of this size; a longer line grows the read area
// to hold it.
constexpr std::size_t kPieceBytes = std::size_t{16} * 1024;
constexpr std::string_view kOldSuffix = ".old";

Error SystemError(Reason reason, std::string_view step, const std::error_code& ec) {
    return MakeError(reason, std::string(step) + ": " + ec.message());
}

Reason ReasonOf(const std::error_code& ec) noexcept {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return Reason::NotFound;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return Reason::PermissionDenied;
    if (ec == std::errc::is_a_directory) return Reason::IsDirectory;
    return Reason::Io;
}

std::span<const std::uint8_t> TextBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Where the lines come from: the next bytes into `into`, 0 at the end.
using ReadSome = std::function<Result<std::size_t>(std::span<std::uint8_t> into)>;

// A named file read for a lookup (no rewrite, no lock).
class PlainFile {
public:
    static Result<std::shared_ptr<PlainFile>> Open(const std::string& path) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            const std::error_code ec(errno, std::generic_category());
            return SystemError(ReasonOf(ec), "cannot open", ec);
        }
        return std::make_shared<PlainFile>(file);
    }
    explicit PlainFile(std::FILE* file) : file_(file) {}
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;
    ~PlainFile() { std::fclose(file_); }

    Result<std::size_t> Read(std::span<std::uint8_t> into) {
        const std::size_t n = std::fread(into.data(), 1, into.size(), file_);
        if (n == 0 && std::ferror(file_) != 0)
            return SystemError(Reason::Io, "cannot read", std::error_code(errno, std::generic_category()));
        return n;
    }

private:
    std::FILE* file_;
};

// The lines of a file, each with whether an LF ended it.
class LineReader {
public:
    explicit LineReader(ReadSome read) : read_(std::move(read)), area_(kPieceBytes) {}

    // The next line (valid until the next call); false at the end or on an
    // error, which `error` then holds.
    bool Next(std::string_view& line, bool& terminated, std::optional<Error>& error) {
        for (;;) {
            const char* start = area_.data() + begin_;
            const void* lf = std::memchr(start, '\n', end_ - begin_);
            if (lf != nullptr) {
                const std::size_t length = static_cast<const char*>(lf) - start;
                line = std::string_view(start, length);
                terminated = true;
                begin_ += length + 1;
                return true;
            }
            if (eof_) {
                if (begin_ == end_) return false;
                line = std::string_view(start, end_ - begin_);
                terminated = false;
                begin_ = end_;
                return true;
            }
            if (!Fill(error)) return false;
        }
    }

private:
    bool Fill(std::optional<Error>& error) {
        if (begin_ > 0) {
            std::memmove(area_.data(), area_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == area_.size()) area_.resize(area_.size() * 2);
        auto* room = reinterpret_cast<std::uint8_t*>(area_.data() + end_);
        Result<std::size_t> n = read_({room, area_.size() - end_});
        if (!n) {
            error = std::move(n).error();
            return false;
        }
        end_ += n.value();
        if (n.value() == 0) eof_ = true;
        return true;
    }

    ReadSome read_;
    std::vector<char> area_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// Every line from `read` to `visit(text, number, terminated)`.
template <class Visit>
Outcome ReadRawLinesFrom(ReadSome read, Visit&& visit) {
    LineReader reader(std::move(read));
    std::string_view text;
    bool terminated = false;
    std::optional<Error> error;
    std::size_t number = 0;
    while (reader.Next(text, terminated, error)) visit(text, ++number, terminated);
    if (error) return std::move(*error);
    return {};
}

// The same for a named file.
template <class Visit>
Outcome ReadRawLines(const std::string& path, Visit&& visit) {
    auto file = PlainFile::Open(path);
    if (!file) return std::move(file).error();
    std::shared_ptr<PlainFile> opened = std::move(file.value());
    return ReadRawLinesFrom([opened](std::span<std::uint8_t> into) { return opened->Read(into); },
                            std::forward<Visit>(visit));
}

// The same for a file being rewritten.
template <class Visit>
Outcome ReadRawLines(FileRewrite& file, Visit&& visit) {
    return ReadRawLinesFrom([&file](std::span<std::uint8_t> into) { return file.Read(into); },
                            std::forward<Visit>(visit));
}

// Every line of the file, read, to `visit(line, terminated)`.
template <class Source, class Visit>
Outcome ReadLines(Source&& source, Visit&& visit) {
    return ReadRawLines(std::forward<Source>(source),
                        [&](std::string_view text, std::size_t number, bool terminated) {
                            visit(ParseKnownHostsLine(text, number), terminated);
                        });
}

// The host field of a line, found without reading the rest: a lookup
// reads in full only the lines whose field matches. Empty for a comment.
std::string_view HostFieldOf(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t at = 0;
    while (at < text.size() && blank(text[at])) ++at;
    if (at == text.size() || text[at] == '#') return {};
    const auto word_end = [&](std::size_t from) {
        while (from < text.size() && !blank(text[from])) ++from;
        return from;
    };
    if (text[at] == '@') {
        at = word_end(at);
        while (at < text.size() && blank(text[at])) ++at;
    }
    return text.substr(at, word_end(at) - at);
}

// Where a lookup reads: the file itself, its symbolic links followed.
Result<std::string> Examine(std::string_view name) {
    std::error_code ec;
    fs::path path(name);
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        path = fs::canonical(path, ec);
        if (ec) return SystemError(ReasonOf(ec), "cannot stat", ec);
    }
    const fs::file_status status = fs::status(path, ec);
    if (ec) return SystemError(ReasonOf(ec), "cannot stat", ec);
    if (fs::is_directory(status)) return MakeError(Reason::IsDirectory, "is a directory");
    if (!fs::is_regular_file(status)) return MakeError(Reason::NotRegularFile, "not a regular file");
    return path.string();
}

// Output gathered into pieces for the rewrite.
class Output {
public:
    explicit Output(FileRewrite& file) : file_(file) { pending_.reserve(kPieceBytes); }

    void Add(std::string_view text) {
        pending_.append(text);
        if (pending_.size() >= kPieceBytes / 2) Flush();
    }
    Outcome Finish() {
        Flush();
        if (error_) return std::move(*error_);
        return {};
    }

private:
    void Flush() {
        if (!error_ && !pending_.empty()) {
            if (auto written = file_.Write(pending_); !written) error_ = written.error();
        }
        pending_.clear();
    }

    FileRewrite& file_;
    std::string pending_;
    std::optional<Error> error_;
};

// What a rewrite does with a line: appends its new text (with line ends)
// to `out` and says whether it changed anything.
using LineEdit = std::function<bool(const KnownHostsLine& line, bool terminated, Output& out)>;

// The file opened for a rewrite, in ssh-keygen's words where it has some.
Result<FileRewrite> OpenForRewrite(std::string_view name, bool force) {
    RewriteOptions options;
    options.break_hard_links = force;
    options.keep_old = true;
    // A symbolic link is followed and the file it names rewritten, the link
    // kept: replacing it by a file (ssh-keygen's way) would silently cut a
    // known_hosts kept elsewhere (a folder of dotfiles) loose from its name.
    options.follow_symlink = true;
    auto file = FileRewrite::OpenStream(name, std::numeric_limits<std::size_t>::max(), options);
    if (file) return file;
    switch (file.reason()) {
        case Reason::NotFound:
            return SystemError(Reason::NotFound, "cannot stat",
                               std::make_error_code(std::errc::no_such_file_or_directory));
        case Reason::Changed:
            // Held by another rewrite, or replaced by one while it was opened.
            return MakeError(Reason::Changed, "another program is rewriting it now; it was left as it is");
        default:
            return std::move(file).error();
    }
}

// The one rewrite of a file: each line through `edit`, then `tail`.
Outcome Rewrite(std::string_view name, KnownHostsEdit& edit, const LineEdit& line_edit,
                const std::function<std::string(bool ends_in_lf, std::size_t lines)>& tail, bool force) {
    auto file = OpenForRewrite(name, force);
    if (!file) return std::move(file).error();
    Output out(*file);
    bool changed = false;
    bool ends_in_lf = true;
    std::size_t lines = 0;
    Outcome read = ReadLines(*file, [&](const KnownHostsLine& line, bool terminated) {
        ++lines;
        ends_in_lf = terminated;
        if (line.kind == KnownHostsLineKind::Invalid)
            edit.notes.push_back({line.number, KnownHostsNote::What::Invalid, std::string(line.hosts)});
        if (line_edit(line, terminated, out)) changed = true;
    });
    if (!read) return std::move(read).error();
    if (tail) {
        const std::string more = tail(ends_in_lf || lines == 0, lines);
        if (!more.empty()) {
            out.Add(more);
            changed = true;
        }
    }
    if (!edit.valid() || !changed) return {};  // dropped unwritten: the file stays as it is
    if (auto finished = out.Finish(); !finished) return std::move(finished).error();
    if (auto committed = file->Commit(); !committed) return std::move(committed).error();
    edit.written = true;
    edit.backup = file->Path() + std::string(kOldSuffix);
    return {};
}

// The line unchanged, with its own line end.
void Keep(const KnownHostsLine& line, bool terminated, Output& out) {
    out.Add(line.text);
    if (terminated) out.Add("\n");
}

std::string_view MarkerWord(HostMarker marker) {
    switch (marker) {
        case HostMarker::CertAuthority:
            return "@cert-authority ";
        case HostMarker::Revoked:
            return "@revoked ";
        case HostMarker::None:
            break;
    }
    return {};
}

void Lowercase(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
}

}  // namespace

bool KnownHostsEdit::valid() const noexcept {
    return std::none_of(notes.begin(), notes.end(), [](const KnownHostsNote& note) {
        return note.what == KnownHostsNote::What::Invalid;
    });
}

Outcome ForEachKnownHostsLine(std::string_view path,
                              const std::function<void(const KnownHostsLine&)>& visit) {
    auto file = Examine(path);
    if (!file) return std::move(file).error();
    return ReadLines(*file, [&](const KnownHostsLine& line, bool) { visit(line); });
}

Outcome FindKnownHost(std::string_view path, std::string_view name,
                      const std::function<void(const KnownHostsLine&)>& found) {
    auto file = Examine(path);
    if (!file) return std::move(file).error();
    HostMatcher matcher(name);
    return ReadRawLines(*file, [&](std::string_view text, std::size_t number, bool) {
        const std::string_view hosts = HostFieldOf(text);
        if (hosts.empty() || matcher.Match(hosts) != HostMatch::Match) return;
        const KnownHostsLine line = ParseKnownHostsLine(text, number);
        if (line.kind == KnownHostsLineKind::Entry && line.hosts == hosts) found(line);
    });
}

Result<KnownHostsEdit> RemoveKnownHost(std::string_view path, std::string_view name, bool force) {
    HostMatcher matcher(name);
    KnownHostsEdit edit;
    Outcome done = Rewrite(
        path, edit,
        [&](const KnownHostsLine& line, bool terminated, Output& out) {
            if (line.kind == KnownHostsLineKind::Entry && line.marker == HostMarker::None) {
                const HostMatch match = matcher.Match(line.hosts);
                if (match == HostMatch::Match) {
                    edit.removed.push_back(line.number);
                    return true;
                }
                // A name that is no |1|salt|hash: ssh-keygen -R calls the
                // line invalid.
                if (match == HostMatch::BadHash)
                    edit.notes.push_back(
                        {line.number, KnownHostsNote::What::Invalid, std::string(line.hosts)});
            }
            Keep(line, terminated, out);
            return false;
        },
        {}, force);
    if (!done) return std::move(done).error();
    return edit;
}

Result<KnownHostsEdit> HashKnownHosts(std::string_view path, bool force) {
    KnownHostsEdit edit;
    std::string name;
    bool failed = false;
    Outcome done = Rewrite(
        path, edit,
        [&](const KnownHostsLine& line, bool terminated, Output& out) {
            if (line.kind != KnownHostsLineKind::Entry || line.IsHashed() ||
                line.marker != HostMarker::None || line.HasWildcard()) {
                if (line.kind == KnownHostsLineKind::Entry && line.HasWildcard())
                    edit.notes.push_back(
                        {line.number, KnownHostsNote::What::Wildcard, std::string(line.hosts)});
                Keep(line, terminated, out);
                return false;
            }
            // One line per name, each hashed in lower case, as ssh looks
            // names up.
            std::size_t at = 0;
            bool first = true;
            while (at < line.hosts.size()) {
                std::size_t end = line.hosts.find(',', at);
                if (end == std::string_view::npos) end = line.hosts.size();
                name.assign(line.hosts.substr(at, end - at));
                at = end + 1;
                if (name.empty()) break;  // ssh-keygen stops at an empty name too
                Lowercase(name);
                auto hashed = HashHostName(name);
                if (!hashed) {
                    failed = true;
                    break;
                }
                if (!first) out.Add("\n");
                first = false;
                out.Add(*hashed);
                out.Add(" ");
                out.Add(line.key_text);
            }
            if (terminated || first) out.Add("\n");
            edit.hashed_plain_names = true;
            return true;
        },
        {}, force);
    if (failed) return MakeError(Reason::Failed, "a host name could not be hashed");
    if (!done) return std::move(done).error();
    return edit;
}

Result<std::string> KnownHostsEntryLine(std::string_view hosts, const SshKey& key, HostMarker marker) {
    if (hosts.empty() || hosts.find_first_of(" \t\r\n") != std::string_view::npos || hosts.front() == '#' ||
        hosts.front() == '@')
        return MakeError(Reason::InvalidArgument,
                         "a host field is one word of names, not starting with # or @");
    std::string line(MarkerWord(marker));
    line.append(hosts).append(" ").append(OpenSshPublicLine(key, false));
    const KnownHostsLine parsed = ParseKnownHostsLine(line, 1);
    if (parsed.kind != KnownHostsLineKind::Entry || parsed.hosts != hosts)
        return MakeError(Reason::InvalidArgument, "the line would not read back as a host key line");
    return line;
}

Result<KnownHostsEdit> AddKnownHost(std::string_view path, std::string_view hosts, const SshKey& key,
                                    bool hash, HostMarker marker, bool force) {
    // The lines to append: the field as given, or each name hashed.
    std::string text;
    if (hash && hosts.find_first_of("*?!") != std::string_view::npos)
        return MakeError(Reason::InvalidArgument, "a host field with patterns cannot be hashed");
    if (hash && !hosts.empty() && hosts.front() != '|') {
        std::size_t at = 0;
        while (at <= hosts.size()) {
            std::size_t end = hosts.find(',', at);
            if (end == std::string_view::npos) end = hosts.size();
            std::string name(hosts.substr(at, end - at));
            at = end + 1;
            if (name.empty()) return MakeError(Reason::InvalidArgument, "an empty host name");
            Lowercase(name);
            auto hashed = HashHostName(name);
            if (!hashed) return std::move(hashed).error();
            auto line = KnownHostsEntryLine(*hashed, key, marker);
            if (!line) return std::move(line).error();
            text.append(*line).append("\n");
        }
    } else {
        auto line = KnownHostsEntryLine(hosts, key, marker);
        if (!line) return std::move(line).error();
        text.append(*line).append("\n");
    }

    KnownHostsEdit edit;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(fs::path(path), ec))) {
        // A new file, readable by all as ssh makes it.
        auto writer = AtomicFileWriter::Create(path, FilePermissions::WorldRead, false);
        if (!writer) return std::move(writer).error();
        if (auto written = writer->Write(TextBytes(text)); !written) return std::move(written).error();
        if (auto committed = writer->Commit(); !committed) return std::move(committed).error();
        edit.added_line = 1;
        edit.written = true;
        return edit;
    }
    Outcome done = Rewrite(
        path, edit,
        [](const KnownHostsLine& line, bool terminated, Output& out) {
            Keep(line, terminated, out);
            return false;
        },
        [&](bool ends_in_lf, std::size_t lines) {
            edit.added_line = lines + 1;
            return ends_in_lf ? text : "\n" + text;
        },
        force);
    if (!done) return std::move(done).error();
    return edit;
}

}  // namespace varnel
