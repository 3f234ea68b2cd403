#include "control/startup/HomeLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "TempDir.h"

namespace {

using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;
using rc::control::HomeLock;

// Each HomeLock opens the file on its own, so two of them in one process
// contend as two controllers would.
TEST(HomeLock, OneHolderPerHomeNamedInTheFile) {
    TempDir home("brix-lock");
    // A stale id from an earlier run is replaced, not appended to.
    ASSERT_TRUE(writeText(home.file(".brixcore.lock"), "999999999\n"));
    auto first = std::make_unique<HomeLock>();
    ASSERT_EQ(first->acquire(home.path()), HomeLock::Status::kLocked);
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(readText(home.file(".brixcore.lock")), pid + "\n");

    HomeLock second;
    EXPECT_EQ(second.acquire(home.path()), HomeLock::Status::kHeldByOther);
    EXPECT_EQ(second.holder(), ::getpid());
    EXPECT_EQ(readText(home.file(".brixcore.lock")), pid + "\n") << "a refused start leaves the file alone";

    // Released with its holder.
    first.reset();
    HomeLock third;
    EXPECT_EQ(third.acquire(home.path()), HomeLock::Status::kLocked);
}

// A clean end takes the file with it, by release or by the holder going;
// a file without a lock (left by a killed holder) is taken over.
TEST(HomeLock, ACleanEndRemovesTheFile) {
    TempDir home("brix-lock");
    const std::string file = home.file(".brixcore.lock");
    {
        HomeLock lock;
        ASSERT_EQ(lock.acquire(home.path()), HomeLock::Status::kLocked);
        EXPECT_EQ(::access(file.c_str(), F_OK), 0);
    }
    EXPECT_NE(::access(file.c_str(), F_OK), 0) << "left behind by the holder going";

    ASSERT_TRUE(writeText(file, "4242\n"));
    HomeLock lock;
    ASSERT_EQ(lock.acquire(home.path()), HomeLock::Status::kLocked);
    EXPECT_EQ(readText(file), std::to_string(::getpid()) + "\n");
    lock.release();
    EXPECT_NE(::access(file.c_str(), F_OK), 0) << "left behind by release";
    lock.release();  // once is enough; a second does nothing

    // Released, the home is free again at once.
    HomeLock next;
    EXPECT_EQ(next.acquire(home.path()), HomeLock::Status::kLocked);
}

TEST(HomeLock, AHolderWhoseIdIsUnreadableIsStillRefused) {
    TempDir home("brix-lock");
    HomeLock first;
    ASSERT_EQ(first.acquire(home.path()), HomeLock::Status::kLocked);
    // Overwritten behind the holder's back: the lock, not the text, decides.
    ASSERT_TRUE(writeText(home.file(".brixcore.lock"), "garbage"));
    HomeLock second;
    EXPECT_EQ(second.acquire(home.path()), HomeLock::Status::kHeldByOther);
    EXPECT_EQ(second.holder(), 0);
}

TEST(HomeLock, AHomeThatCannotHoldTheFileIsAnError) {
    TempDir dir("brix-lock");
    HomeLock lock;
    EXPECT_EQ(lock.acquire(dir.file("missing")), HomeLock::Status::kError);
    EXPECT_NE(lock.error().find(dir.file("missing/.brixcore.lock")), std::string::npos) << lock.error();
}

}  // namespace
