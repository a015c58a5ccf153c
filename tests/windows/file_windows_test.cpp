// The Win32 file layer: UTF-8 names beyond the ANSI code page, owner-only
// access lists on private files, refusal of devices and folders, and
// replacement that leaves an unwritable target as it was.
#include <aclapi.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/keys.hpp>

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

TEST(WindowsFiles, ReadsRefuseWhatIsNoDiskFile) {
    const ScratchFolder folder;
    std::filesystem::create_directories(folder / L"sub");
    std::ofstream(folder / L"empty", std::ios::binary).close();
    struct Case {
        std::string name;
        platform::ReadResult expected;
        std::optional<platform::ReadResult> or_else = std::nullopt;
    };
    const Case cases[] = {
        // The console: a read would wait for typing (without a console, as
        // under Wine in CI, it does not open at all).
        {"CON", platform::ReadResult::NotADiskFile, platform::ReadResult::NoSuchFile},
        {"NUL", platform::ReadResult::NotADiskFile},
        {"\\\\.\\pipe\\varnel-no-such-pipe", platform::ReadResult::NoSuchFile},
        {Utf8(folder / L"sub"), platform::ReadResult::IsDirectory},
        {Utf8(folder / L"missing"), platform::ReadResult::NoSuchFile},
        {Utf8(folder / L"empty"), platform::ReadResult::Read},
        {std::string("a\0b", 3), platform::ReadResult::NoSuchFile},  // a NUL names no file
        {"\xC3\x28", platform::ReadResult::NoSuchFile},              // no valid UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t bytes = 0;
        const auto result = platform::ReadNamedFile(c.name, [&bytes](std::span<const std::uint8_t> chunk) {
            bytes += chunk.size();
            return true;
        });
        EXPECT_TRUE(result == c.expected || result == c.or_else) << static_cast<int>(result);
        EXPECT_EQ(bytes, 0u);
    }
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

}  // namespace
}  // namespace varnel
