// The Windows half of the file seam (platform/file.hpp): UTF-8 names beyond
// the ANSI code page, owner-only access lists on private files, refusal of
// devices, folders and links, replacement that leaves an unwritable target
// as it was, and several files committed as one.
#include <aclapi.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/files.hpp>
#include <varnel/keys.hpp>

#include "platform/file.hpp"
#include "platform/file_windows.hpp"

namespace varnel {
namespace {

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("varnel-windows-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path operator/(const std::wstring& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string Utf8(const std::filesystem::path& path) { return platform::Utf8FromWide(path.wstring()); }

std::string Content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Md5Of(const Keys& keys, std::int32_t type) {
    std::string digest;
    return keys.FingerPrint(type, digest) == kOk ? digest : std::string();
}

// The file's access list: its entries, and whether it takes the folder's.
struct AccessList {
    bool read = false;
    bool is_protected = false;
    std::vector<std::pair<BYTE, std::vector<std::uint8_t>>> entries;  // ACE type, SID
};

AccessList AccessListOf(const std::filesystem::path& path) {
    AccessList list;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return list;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    list.is_protected = (control & SE_DACL_PROTECTED) != 0;
    list.read = dacl != nullptr;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        const auto* bytes = static_cast<const std::uint8_t*>(sid);
        list.entries.push_back(
            {header->AceType, std::vector<std::uint8_t>(bytes, bytes + GetLengthSid(sid))});
    }
    LocalFree(descriptor);
    return list;
}

std::vector<std::uint8_t> CurrentUser() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    return std::vector<std::uint8_t>(bytes, bytes + GetLengthSid(sid));
}

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::vector<std::uint8_t> WellKnown(WELL_KNOWN_SID_TYPE type) {
    std::vector<std::uint8_t> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

TEST(WindowsFiles, NamesBeyondTheAnsiCodePageSaveAndLoadBack) {
    const ScratchFolder folder;
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey, 1024), kOk);
    const std::wstring names[] = {L"ключ.pem", L"κλειδί é ß.pem", L"鍵.pem", L"emoji \U0001F511.pem"};
    for (const auto& name : names) {
        const auto path = folder / name;
        SCOPED_TRACE(Utf8(path));
        ASSERT_EQ(keys.Save(RSAkey, Utf8(path), "a long pass phrase"), kOk);
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        Keys loaded;
        ASSERT_EQ(loaded.Load(Utf8(path), "a long pass phrase"), kOk);
        EXPECT_EQ(Md5Of(loaded, RSAkey), Md5Of(keys, RSAkey));
        ASSERT_EQ(keys.PublicKeySave(RSAkey, Utf8(path) + ".pub"), kOk);
        Keys publicOnly;
        EXPECT_EQ(publicOnly.PublicKeyLoad(Utf8(path) + ".pub"), kOk);
    }
}

TEST(WindowsFiles, PrivateKeyFileLetsItsOwnerAloneIn) {
    const ScratchFolder folder;
    Keys keys;
    ASSERT_EQ(keys.Generate(DSAkey, 1024), kOk);
    const auto path = folder / L"private.pem";
    ASSERT_EQ(keys.Save(DSAkey, Utf8(path)), kOk);
    const AccessList list = AccessListOf(path);
    ASSERT_TRUE(list.read);
    if (UnderWine()) {
        // Wine keeps no access list of its own: it derives one from the
        // host's mode bits (the owner's, and the group's read bit it sets
        // itself), so only what the mode can say is checked: nothing for
        // everyone, an entry for the owner.
        bool owner = false;
        for (const auto& [type, sid] : list.entries) {
            EXPECT_NE(sid, WellKnown(WinWorldSid)) << "everyone may open a private key file";
            EXPECT_NE(sid, WellKnown(WinBuiltinUsersSid)) << "all users may open a private key file";
            owner = owner || (type == ACCESS_ALLOWED_ACE_TYPE && sid == CurrentUser());
        }
        EXPECT_TRUE(owner);
    } else {
        EXPECT_TRUE(list.is_protected) << "the folder's entries must not be inherited";
        ASSERT_EQ(list.entries.size(), 1u);
        EXPECT_EQ(list.entries[0].first, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(list.entries[0].second, CurrentUser());
    }

    // A public key file takes what the folder gives, not the owner-only list.
    const auto pub = folder / L"public.pem";
    ASSERT_EQ(keys.PublicKeySave(DSAkey, Utf8(pub)), kOk);
    const AccessList public_list = AccessListOf(pub);
    if (!UnderWine()) {
        EXPECT_FALSE(public_list.is_protected);
    }
}

std::size_t EntriesIn(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

// The names in the folder, for a failure's message.
std::string NamesIn(const std::filesystem::path& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names += " " + Utf8(entry.path().filename());
    }
    return names;
}

void Put(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

platform::AtomicFile CreateOrFail(const std::filesystem::path& target,
                                  platform::FileMode mode = platform::FileMode::Private,
                                  platform::Replace policy = platform::Replace::MayReplace) {
    Result<platform::AtomicFile> file = platform::AtomicFile::Create(Utf8(target), mode, policy);
    if (!file) ADD_FAILURE() << Utf8(target) << ": " << file.error().Describe();
    return std::move(file.value());
}

TEST(WindowsFiles, ReadFileGivesWhatEachKindOfNameHolds) {
    const ScratchFolder folder;
    std::filesystem::create_directories(folder / L"sub");
    Put(folder / L"empty", "");
    Put(folder / L"ключ.txt", "key text");
    Put(folder / L"exactly", std::string(16, 'x'));
    Put(folder / L"larger", std::string(17, 'y'));
    struct Case {
        std::string name;
        std::optional<Reason> reason;  // none: read whole
        bool opened;
        std::string content;
        std::optional<Reason> or_else = std::nullopt;
    };
    const Case cases[] = {
        // The console would wait for typing (without a console, as under
        // Wine in CI, it does not open at all); NUL never ends.
        {"CON", Reason::NotRegularFile, true, "", Reason::Io},
        {"NUL", Reason::NotRegularFile, true, ""},
        {"\\\\.\\pipe\\varnel-no-such-pipe", Reason::NotFound, false, ""},
        {Utf8(folder / L"sub"), Reason::IsDirectory, true, ""},
        {Utf8(folder / L"missing"), Reason::NotFound, false, ""},
        {Utf8(folder / L"no folder" / L"key"), Reason::NotFound, false, ""},
        {Utf8(folder / L"empty"), Reason::EmptyFile, true, ""},
        {Utf8(folder / L"ключ.txt"), std::nullopt, true, "key text"},
        {Utf8(folder / L"exactly"), std::nullopt, true, std::string(16, 'x')},
        {Utf8(folder / L"larger"), Reason::LimitExceeded, true, std::string(16, 'y')},
        {std::string("a\0b", 3), Reason::NotFound, false, ""},  // a NUL names no file
        {"\xC3\x28", Reason::NotFound, false, ""},              // no valid UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::ReadResult result = platform::ReadFile(c.name, 16);
        if (c.or_else && result.error && result.error->reason == *c.or_else) continue;
        ASSERT_EQ(result.error.has_value(), c.reason.has_value())
            << (result.error ? result.error->Describe() : std::string("read"));
        if (c.reason) {
            EXPECT_EQ(result.error->reason, *c.reason) << result.error->Describe();
        }
        EXPECT_EQ(result.opened, c.opened);
        EXPECT_EQ(std::string(result.bytes.begin(), result.bytes.end()), c.content);
    }
}

// A symbolic link at `link` to `target`, or false where the system makes
// none: no privilege to, or Wine 8, which reports success and makes nothing
// (and shows the host's own links as the files they point to).
bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) !=
               0 &&
           (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(WindowsFiles, TargetsThatAreRefused) {
    const ScratchFolder folder;
    std::filesystem::create_directories(folder / L"sub");
    Put(folder / L"existing", "old");
    Put(folder / L"read-only", "old");
    ASSERT_TRUE(SetFileAttributesW((folder / L"read-only").c_str(), FILE_ATTRIBUTE_READONLY));
    struct Case {
        std::string target;
        platform::Replace policy;
        Reason reason;
    };
    const Case cases[] = {
        {Utf8(folder / L"sub"), platform::Replace::MayReplace, Reason::IsDirectory},
        {Utf8(folder / L"sub") + "\\", platform::Replace::MayReplace, Reason::IsDirectory},
        {Utf8(folder / L"sub") + "\\..", platform::Replace::MayReplace, Reason::IsDirectory},
        {"NUL", platform::Replace::MayReplace, Reason::NotRegularFile},
        {Utf8(folder / L"no folder" / L"key"), platform::Replace::MayReplace, Reason::NotFound},
        {Utf8(folder / L"existing"), platform::Replace::MustNotExist, Reason::Exists},
        {Utf8(folder / L"read-only"), platform::Replace::MayReplace, Reason::PermissionDenied},
        {"", platform::Replace::MayReplace, Reason::NotFound},
        {"\xC3\x28", platform::Replace::MayReplace, Reason::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Outcome checked = platform::CheckTarget(c.target, c.policy);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().reason, c.reason) << checked.error().Describe();
        const Result<platform::AtomicFile> created =
            platform::AtomicFile::Create(c.target, platform::FileMode::Private, c.policy);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().reason, c.reason) << created.error().Describe();
    }
    EXPECT_EQ(EntriesIn(folder / L""), 3u) << "no temporary is left:" << NamesIn(folder / L"");
}

// A link at the target is refused when the write starts and when it ends.
TEST(WindowsFiles, ALinkAtTheTargetIsNotFollowed) {
    const ScratchFolder folder;
    Put(folder / L"pointed", "precious");
    platform::AtomicFile file = CreateOrFail(folder / L"id");
    ASSERT_TRUE(file.Write("new key\n"));
    if (!MakeLink(folder / L"id", folder / L"pointed")) GTEST_SKIP() << "no symbolic link can be made here";
    const Outcome checked = platform::CheckTarget(Utf8(folder / L"id"), platform::Replace::MayReplace);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().reason, Reason::IsSymlink);
    const Outcome committed = file.Commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().reason, Reason::IsSymlink);
    EXPECT_EQ(Content(folder / L"pointed"), "precious");
    EXPECT_EQ(EntriesIn(folder / L""), 2u);
}

TEST(WindowsFiles, DiscardedUnlessCommitted) {
    const ScratchFolder folder;
    Put(folder / L"id", "precious");
    {
        platform::AtomicFile file = CreateOrFail(folder / L"id");
        ASSERT_TRUE(file.Write("never seen"));
        EXPECT_EQ(EntriesIn(folder / L""), 2u) << "the temporary beside the target";
    }
    EXPECT_EQ(Content(folder / L"id"), "precious");
    EXPECT_EQ(EntriesIn(folder / L""), 1u);
    {  // Committed twice: the second is refused and changes nothing.
        platform::AtomicFile file = CreateOrFail(folder / L"id");
        ASSERT_TRUE(file.Write("new"));
        ASSERT_TRUE(file.Commit());
        const Outcome again = file.Commit();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().reason, Reason::InvalidArgument);
        EXPECT_FALSE(file.Write("more"));
    }
    EXPECT_EQ(Content(folder / L"id"), "new");
    EXPECT_EQ(EntriesIn(folder / L""), 1u);
}

TEST(WindowsFiles, CommitAllReplacesBothOrNeither) {
    const ScratchFolder folder;
    const auto key = folder / L"id";
    const auto pub = folder / L"id.pub";
    Put(key, "old key");
    Put(pub, "old pub");
    {  // Both go in.
        platform::AtomicFile a = CreateOrFail(key);
        platform::AtomicFile b = CreateOrFail(pub, platform::FileMode::Public);
        ASSERT_TRUE(a.Write("new key\n"));
        ASSERT_TRUE(b.Write("new pub\n"));
        const Outcome committed = platform::AtomicFile::CommitAll({&a, &b});
        ASSERT_TRUE(committed) << committed.error().Describe();
        EXPECT_EQ(Content(key), "new key\n");
        EXPECT_EQ(Content(pub), "new pub\n");
        EXPECT_EQ(EntriesIn(folder / L""), 2u) << "no temporary, no old copy left";
    }
    {  // The second target turned into a folder: neither is replaced.
        platform::AtomicFile a = CreateOrFail(key);
        platform::AtomicFile b = CreateOrFail(pub);
        ASSERT_TRUE(a.Write("newer key\n"));
        ASSERT_TRUE(b.Write("newer pub\n"));
        std::filesystem::remove(pub);
        std::filesystem::create_directory(pub);
        std::size_t which = 0;
        const Outcome committed = platform::AtomicFile::CommitAll({&a, &b}, &which);
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().reason, Reason::IsDirectory);
        EXPECT_EQ(which, 1u);
        EXPECT_EQ(Content(key), "new key\n");
        EXPECT_EQ(EntriesIn(folder / L""), 2u);
        std::filesystem::remove(pub);
    }
    {  // New files only: one that appeared meanwhile stops both.
        std::filesystem::remove(key);
        platform::AtomicFile a =
            CreateOrFail(key, platform::FileMode::Private, platform::Replace::MustNotExist);
        platform::AtomicFile b =
            CreateOrFail(pub, platform::FileMode::Public, platform::Replace::MustNotExist);
        ASSERT_TRUE(a.Write("k"));
        ASSERT_TRUE(b.Write("p"));
        Put(pub, "appeared");
        const Outcome committed = platform::AtomicFile::CommitAll({&a, &b});
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().reason, Reason::Exists);
        EXPECT_FALSE(std::filesystem::exists(key));
        EXPECT_EQ(Content(pub), "appeared");
        EXPECT_EQ(EntriesIn(folder / L""), 1u);
    }
}

// A target that another program holds open without sharing its deletion
// cannot be replaced: the pair is refused before either file changes.
TEST(WindowsFiles, CommitAllRefusesATargetHeldOpenByAnotherProgram) {
    const ScratchFolder folder;
    const auto key = folder / L"id";
    const auto pub = folder / L"id.pub";
    Put(key, "old key");
    Put(pub, "old pub");
    platform::AtomicFile a = CreateOrFail(key);
    platform::AtomicFile b = CreateOrFail(pub, platform::FileMode::Public);
    ASSERT_TRUE(a.Write("new key\n"));
    ASSERT_TRUE(b.Write("new pub\n"));
    std::size_t which = 0;
    Outcome committed;
    {
        const platform::UniqueFd held(CreateFileW(pub.c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        committed = platform::AtomicFile::CommitAll({&a, &b}, &which);
    }
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().reason, Reason::PermissionDenied) << committed.error().Describe();
    EXPECT_EQ(which, 1u);
    EXPECT_EQ(Content(key), "old key");
    EXPECT_EQ(Content(pub), "old pub");
    EXPECT_EQ(EntriesIn(folder / L""), 2u) << "left:" << NamesIn(folder / L"");
}

// The move of the second file fails after the first is in place (its
// temporary was deleted behind the writer's back): the first gets its old
// file back.
TEST(WindowsFiles, CommitAllPutsTheFirstBackWhenTheSecondMoveFails) {
    const ScratchFolder folder;
    std::filesystem::create_directories(folder / L"a");
    std::filesystem::create_directories(folder / L"b");
    const auto key = folder / L"a" / L"id";
    const auto pub = folder / L"b" / L"id.pub";
    Put(key, "old key");
    platform::AtomicFile a = CreateOrFail(key);
    platform::AtomicFile b = CreateOrFail(pub, platform::FileMode::Public);
    ASSERT_TRUE(a.Write("new key\n"));
    ASSERT_TRUE(b.Write("new pub\n"));
    ASSERT_EQ(EntriesIn(folder / L"b"), 1u);
    const auto temporary = std::filesystem::directory_iterator(folder / L"b")->path();
    ASSERT_TRUE(DeleteFileW(temporary.c_str())) << "the temporary shares its deletion";
    std::size_t which = 0;
    const Outcome committed = platform::AtomicFile::CommitAll({&a, &b}, &which);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().detail.rfind("cannot move the new file into place: ", 0), 0u)
        << committed.error().Describe();
    EXPECT_EQ(which, 1u);
    EXPECT_EQ(Content(key), "old key");
    EXPECT_EQ(EntriesIn(folder / L"a"), 1u)
        << "neither the new file nor the old copy is left:" << NamesIn(folder / L"a");
    EXPECT_FALSE(std::filesystem::exists(pub));
}

TEST(WindowsFiles, SaveOverAnUnwritableTargetLeavesItAsItWas) {
    const ScratchFolder folder;
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey, 1024), kOk);
    const auto target = folder / L"read-only ключ.pem";
    const std::string before = "not a key, and it must stay so\n";
    std::ofstream(target, std::ios::binary) << before;
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(keys.Save(RSAkey, Utf8(target)), kErrCreateFile);
    EXPECT_EQ(keys.PublicKeySave(RSAkey, Utf8(target)), kErrCreateFile);
    EXPECT_EQ(Content(target), before);
    // Nothing is left behind beside it.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / L"")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    // A folder is no file to replace either.
    std::filesystem::create_directories(folder / L"folder");
    EXPECT_EQ(keys.Save(RSAkey, Utf8(folder / L"folder")), kErrCreateFile);
}

TEST(WindowsFiles, SaveReplacesAnExistingKeyInOneStep) {
    const ScratchFolder folder;
    const auto target = folder / L"id.pem";
    Keys first, second;
    ASSERT_EQ(first.Generate(RSAkey, 1024), kOk);
    ASSERT_EQ(second.Generate(RSAkey, 1024), kOk);
    ASSERT_EQ(first.Save(RSAkey, Utf8(target)), kOk);
    ASSERT_EQ(second.Save(RSAkey, Utf8(target)), kOk);
    Keys loaded;
    ASSERT_EQ(loaded.Load(Utf8(target)), kOk);
    EXPECT_EQ(Md5Of(loaded, RSAkey), Md5Of(second, RSAkey));
}

// A rewrite replaces the file it read, keeps the old one as FILE.old when
// asked, and refuses a second rewrite while it holds the file, a change
// made since the read, and a file with another name.
TEST(WindowsFiles, RewriteReplacesOnlyTheFileItRead) {
    const ScratchFolder folder;
    const std::string path = Utf8(folder / L"id");
    Put(folder / L"id", "as read");
    {
        RewriteOptions options;
        options.keep_old = true;
        Result<FileRewrite> file = FileRewrite::Open(path, 1 << 20, options);
        ASSERT_TRUE(file) << file.error().Describe();
        EXPECT_EQ(std::string(file->Content().begin(), file->Content().end()), "as read");
        const Result<FileRewrite> second = FileRewrite::Open(path, 1 << 20);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.reason(), Reason::Changed) << second.error().Describe();
        const Outcome replaced = file->Replace(std::string_view("rewritten"));
        ASSERT_TRUE(replaced) << replaced.error().Describe();
    }
    EXPECT_EQ(Content(folder / L"id"), "rewritten");
    EXPECT_EQ(Content(folder / L"id.old"), "as read");
    EXPECT_EQ(EntriesIn(folder / L""), 2u);

    Result<FileRewrite> stale = FileRewrite::Open(path, 1 << 20);
    ASSERT_TRUE(stale) << stale.error().Describe();
    // Windows lets no other file take the name while the rewrite holds it
    // open; another program may still write to it.
    std::ofstream(folder / L"id", std::ios::binary | std::ios::app) << ", and written to meanwhile";
    const Outcome refused = stale->Replace(std::string_view("lost?"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.reason(), Reason::Changed) << refused.error().Describe();
    EXPECT_EQ(Content(folder / L"id"), "rewritten, and written to meanwhile");

    ASSERT_TRUE(CreateHardLinkW((folder / L"second-name").c_str(), (folder / L"id").c_str(), nullptr));
    const Result<FileRewrite> linked = FileRewrite::Open(path, 1 << 20);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.reason(), Reason::HardLinked) << linked.error().Describe();
    EXPECT_EQ(EntriesIn(folder / L""), 3u) << "no temporary left";  // id, id.old, second-name
}

}  // namespace
}  // namespace varnel
