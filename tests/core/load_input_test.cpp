// Load's reading of the named file: names that are no regular file must not
// hang it, and a huge file is bounded by the buffer's limits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include "support/openssl_fixtures.hpp"

namespace varnel {
namespace {

using test::ExpectedMd5;
using test::Md5Of;
using test::OpensslFixture;

TEST(LoadInput, EndlessDeviceEndsAtTheBufferLimit) {
    Keys keys;
    EXPECT_EQ(keys.Load("/dev/zero"), kErrImport);
    EXPECT_EQ(keys.PublicKeyLoad("/dev/zero"), kErrImport);
}

TEST(LoadInput, FifoWithoutAWriterDoesNotBlock) {
    test::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Keys keys;
    EXPECT_EQ(keys.Load(fifo), kErrImport);
    EXPECT_EQ(keys.PublicKeyLoad(fifo), kErrImport);
}

TEST(LoadInput, FifoContentIsReadOnce) {
    const std::string pem = test::ReadFile(OpensslFixture("rsa_trad_plain.pem"));
    test::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader of our own keeps the data in the pipe once the writer is gone.
    const int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
    ::close(writer);

    Keys keys;
    EXPECT_EQ(keys.Load(fifo), kOk);
    EXPECT_EQ(Md5Of(keys, RSAkey), ExpectedMd5("rsa"));
    ::close(keep);
}

TEST(LoadInput, FolderAndHugeFile) {
    test::TempDir dir;
    Keys keys;
    EXPECT_EQ(keys.Load(dir.path().string()), kErrImport);

    // A sparse file far beyond the buffer's limit, a key at its end.
    const std::string huge = dir / "huge.pem";
    test::WriteFile(huge, "");
    ASSERT_EQ(::truncate(huge.c_str(), 64L << 20), 0);
    {
        const std::string pem = test::ReadFile(OpensslFixture("rsa_trad_plain.pem"));
        const int fd = ::open(huge.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
        ::close(fd);
    }
    EXPECT_EQ(keys.Load(huge), kErrImport) << "the key lies past what the buffer takes";
    EXPECT_FALSE(keys.HasKey(RSAkey));
}

}  // namespace
}  // namespace varnel
