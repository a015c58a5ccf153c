// Reading a key input once: a file past the limit is refused before it is
// read, binary data on its first piece, and key lines are listed as they
// come, whatever the size of the pieces and of the whole.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/varnel.hpp>

namespace varnel {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VARNEL_FIXTURES_DIR) / "openssh";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class KeyInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("varnel-key-input-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Write(const std::string& name, const std::string& content) {
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // A file of `size` bytes, all zero, without writing them (a hole).
    fs::path Sparse(const std::string& name, std::uintmax_t size) {
        fs::path path = Write(name, "");
        fs::resize_file(path, size);
        return path;
    }

    fs::path dir_;
};

Result<KeyInput> ReadPath(const fs::path& path, PublicKeyReader* lines = nullptr) {
    auto in = InputFile::Open(path.string());
    if (!in) return std::move(in).error();
    return ReadKeyInput(*in, lines);
}

// `content` through a pipe, written by another thread: an input whose size
// is not known before it ends.
Result<KeyInput> ReadPiped(const std::string& content, PublicKeyReader* lines = nullptr) {
    int ends[2];
    if (::pipe(ends) != 0) return MakeError(Reason::Io, "pipe");
    std::thread writer([&] {
        // A write after the reader went fails with EPIPE, not the signal.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(ends[1], content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
    });
    Result<KeyInput> read = MakeError(Reason::Failed);
    {
        auto in = InputFile::Open("/dev/fd/" + std::to_string(ends[0]));
        read = in ? ReadKeyInput(*in, lines) : Result<KeyInput>(std::move(in).error());
    }
    // A refusal after the first piece leaves the writer blocked: the read
    // ends go, and its writes fail.
    ::close(ends[0]);
    writer.join();
    return read;
}

TEST_F(KeyInputTest, TheSizeLimitHoldsForFilesAndPipes) {
    struct Case {
        std::uintmax_t size;
        Reason reason;  // Failed: read whole
    };
    // Zeros are binary data, refused on their first piece; only the limit
    // speaks before that.
    for (const Case& c :
         {Case{kMaxKeyFileBytes, Reason::NotKeyFile}, Case{kMaxKeyFileBytes + 1, Reason::LimitExceeded}}) {
        SCOPED_TRACE(c.size);
        auto read = ReadPath(Sparse("zeros", c.size));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.reason(), c.reason);
    }
    // Text past the limit through a pipe: read to the limit, then refused.
    auto piped = ReadPiped(std::string(kMaxKeyFileBytes + 1, 'x'));
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.reason(), Reason::LimitExceeded);
    auto exact = ReadPiped(std::string(kMaxKeyFileBytes, 'x'));
    ASSERT_TRUE(exact) << exact.error().Describe();
    EXPECT_EQ(exact->bytes.size(), kMaxKeyFileBytes);
}

// `head` then `tail`, appended (GCC 12 at -O3 takes a literal + string for
// an overlapping copy).
std::string Joined(std::string head, const std::string& tail) {
    head += tail;
    return head;
}

TEST_F(KeyInputTest, BinaryDataIsJudgedOnItsFirstPiece) {
    const std::string pem = ReadAll(kFixtures / "rsa.key");
    const std::string tail(std::size_t{3} * 1024 * 1024, '\0');
    struct Case {
        const char* what;
        std::string content;
        bool refused;  // NotKeyFile "binary data" before the rest is read
    };
    const std::vector<Case> cases = {
        {"zeros", tail, true},
        {"bytes before a NUL", Joined("\x01\x02junk", tail), true},
        {"a PEM block after binary data", Joined(Joined("\x7f", tail.substr(0, 100)), "\n" + pem), true},
        // Formats that hold NULs, or armour before the first NUL, go to the
        // readers, which say what is wrong.
        {"a DER SEQUENCE", Joined("\x30\x82", tail), false},
        {"an SSH1 key file", Joined(std::string("SSH PRIVATE KEY FILE FORMAT 1.1\n\0", 33), tail), false},
        {"a NUL inside PEM armour", Joined(pem.substr(0, 40), tail), false},
        {"a PuTTY header", Joined("PuTTY-User-Key-File-2: ssh-rsa\n", tail), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool piped : {false, true}) {
            auto read = piped ? ReadPiped(c.content) : ReadPath(Write("input", c.content));
            if (c.refused) {
                ASSERT_FALSE(read);
                EXPECT_EQ(read.reason(), Reason::NotKeyFile);
                EXPECT_EQ(read.error().detail, "binary data");
            } else {
                ASSERT_TRUE(read) << read.error().Describe();
                EXPECT_EQ(read->bytes.size(), c.content.size());
            }
        }
    }
    // What the loaders then say of it is what they say of the bytes given.
    const fs::path nul_in_pem = Write("nul-in-pem", Joined(pem.substr(0, 40), tail));
    auto loaded = LoadPrivateKey(nul_in_pem.string());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.reason(), ParsePrivateKey(Bytes(ReadAll(nul_in_pem))).reason());
}

TEST_F(KeyInputTest, KeyLinesAreListedAsTheyComeWithoutABound) {
    // More than the limit of a whole read, in lines: listed, never held.
    const std::string line = ReadAll(kFixtures / "ed25519.pub");
    ASSERT_FALSE(line.empty());
    std::string text;
    while (text.size() <= kMaxKeyFileBytes) text += line;
    const std::size_t count = text.size() / line.size();
    text += "not a key line\n";

    std::size_t entries = 0, last = 0;
    std::vector<std::size_t> problems;
    PublicKeyReader reader([&](std::size_t number, Result<PublicKeyEntry>&& entry) {
        if (entry) {
            ++entries;
            EXPECT_EQ(entry->line, number);
            last = number;
        } else {
            problems.push_back(number);
        }
    });
    auto read = ReadPiped(text, &reader);
    ASSERT_TRUE(read) << read.error().Describe();
    EXPECT_TRUE(read->listed);
    EXPECT_TRUE(read->bytes.empty());
    EXPECT_EQ(entries, count);
    EXPECT_EQ(last, count);
    EXPECT_EQ(problems, std::vector<std::size_t>{count + 1});

    // LoadPublicKeys lists such a file too.
    auto listed = LoadPublicKeys(Write("authorized_keys", text).string());
    ASSERT_TRUE(listed) << listed.error().Describe();
    EXPECT_EQ(listed->size(), count);
    ASSERT_EQ(listed->problems().size(), 1u);
    EXPECT_EQ(listed->problems()[0].line, count + 1);
}

TEST(PublicKeyReader, PiecesOfAnySizeGiveTheSameEntries) {
    const std::string text = ReadAll(kFixtures / "rsa.pub") + "\n# a comment\r\n" +
                             ReadAll(kFixtures / "ed25519.pub") + "garbage\n" +
                             ReadAll(kFixtures / "dsa.pub");
    auto whole = ParsePublicKeys(Bytes(text));
    ASSERT_TRUE(whole) << whole.error().Describe();
    ASSERT_EQ(whole->size(), 3u);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, text.size()}) {
        SCOPED_TRACE(piece);
        PublicKeyList list;
        PublicKeyReader reader([&](std::size_t line, Result<PublicKeyEntry>&& entry) {
            if (entry)
                list.Add(std::move(*entry));
            else
                list.AddProblem({line, std::move(entry).error()});
        });
        for (std::size_t at = 0; at < text.size(); at += piece)
            reader.Feed(Bytes(text).subspan(at, std::min(piece, text.size() - at)));
        reader.Finish();
        ASSERT_EQ(list.size(), whole->size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].line, (*whole)[i].line);
            EXPECT_TRUE(list[i].key.SamePublicKey((*whole)[i].key));
            EXPECT_EQ(list[i].comment, (*whole)[i].comment);
        }
        ASSERT_EQ(list.problems().size(), whole->problems().size());
        EXPECT_EQ(list.problems()[0].line, whole->problems()[0].line);
    }
}

}  // namespace
}  // namespace varnel
