#include "dos/standard_swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/posix_io.h"
#include "tests/support/scratch_directory.h"

namespace vorn {
namespace {

using testing::ScratchDirectory;

// What a descriptor is open on, to tell one file from another.
ino_t inodeOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

int openDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 256; ++fd) count += ::fcntl(fd, F_GETFD) != -1;
    return count;
}

void (*handlerOf(int signal))(int) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

void onSignal(int) {}
void onOtherSignal(int) {}

std::string contentsOf(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[256];
    return std::string(buffer, readAll(fd.get(), buffer, sizeof buffer).done);
}

// Standard input and error stand for the three: the test's own output stays where it is.
TEST(StandardSwapTest, PutsFilesInPlaceAndBackAndLeavesNoCopyOpen) {
    ScratchDirectory scratch;
    FileDescriptor input(::open(scratch.file("input", "typed").c_str(), O_RDONLY | O_CLOEXEC));
    FileDescriptor caught(
        ::open((scratch / "caught").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const ino_t inputBefore = inodeOf(STDIN_FILENO), errorBefore = inodeOf(STDERR_FILENO);
    const int openBefore = openDescriptors();
    {
        StandardSwap swap;
        ASSERT_TRUE(swap.swap(STDIN_FILENO, input.get()));
        ASSERT_TRUE(swap.swap(STDERR_FILENO, caught.get()));
        EXPECT_EQ(inodeOf(STDIN_FILENO), inodeOf(input.get()));
        char typed[8];
        EXPECT_EQ(readAll(STDIN_FILENO, typed, sizeof typed).done, 5u);
        EXPECT_EQ(writeAll(STDERR_FILENO, "said"), 0);
        EXPECT_EQ(openDescriptors(), openBefore + 2) << "a copy of each";
    }
    EXPECT_EQ(inodeOf(STDIN_FILENO), inputBefore);
    EXPECT_EQ(inodeOf(STDERR_FILENO), errorBefore);
    EXPECT_EQ(openDescriptors(), openBefore);
    EXPECT_EQ(contentsOf(scratch / "caught"), "said");
}

// What a signal handler reads: the original while the file is in place, and -1 before and
// after, never a copy already closed.
TEST(StandardSwapTest, PublishesTheCopyOnlyWhileTheFileIsInPlace) {
    ScratchDirectory scratch;
    FileDescriptor caught(
        ::open((scratch / "caught").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const ino_t errorBefore = inodeOf(STDERR_FILENO);
    volatile sig_atomic_t published = -1;
    StandardSwap swap;
    int copy = swap.keep(STDERR_FILENO);
    ASSERT_GT(copy, 2);
    EXPECT_TRUE(::fcntl(copy, F_GETFD) & FD_CLOEXEC);
    swap.publish(STDERR_FILENO, published);
    EXPECT_EQ(published, -1) << "kept, not yet swapped";
    ASSERT_TRUE(swap.put(STDERR_FILENO, caught.get()));
    EXPECT_EQ(published, copy);
    EXPECT_EQ(inodeOf(published), errorBefore);
    swap.restoreHandles();
    EXPECT_EQ(published, -1);
    EXPECT_EQ(inodeOf(STDERR_FILENO), errorBefore);
    EXPECT_EQ(::fcntl(copy, F_GETFD), -1) << "the copy is closed";
}

// A file that cannot be put in place leaves the descriptor as it was, and its copy goes.
TEST(StandardSwapTest, AFailedSwapChangesNothing) {
    const ino_t inputBefore = inodeOf(STDIN_FILENO);
    const int openBefore = openDescriptors();
    {
        StandardSwap swap;
        errno = 0;
        EXPECT_FALSE(swap.swap(STDIN_FILENO, -1));
        EXPECT_EQ(errno, EBADF);
        EXPECT_FALSE(swap.put(STDERR_FILENO, STDIN_FILENO)) << "never kept";
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(inodeOf(STDIN_FILENO), inputBefore);
    }
    EXPECT_EQ(inodeOf(STDIN_FILENO), inputBefore);
    EXPECT_EQ(openDescriptors(), openBefore);
}

// Set twice, a signal still goes back to what it was before the first; what was saved is what
// a child started meanwhile must get.
TEST(StandardSwapTest, SignalsGoBackToWhatTheyWereBeforeTheFirstSwap) {
    struct sigaction original {
    }, saved{};
    original.sa_handler = onOtherSignal;
    sigemptyset(&original.sa_mask);
    ::sigaction(SIGUSR1, &original, &saved);
    ::signal(SIGUSR2, SIG_DFL);
    {
        StandardSwap swap;
        ASSERT_TRUE(swap.setSignal(SIGUSR1, SIG_IGN));
        ASSERT_TRUE(swap.setSignal(SIGUSR1, onSignal));
        ASSERT_TRUE(swap.setSignal(SIGUSR2, SIG_IGN));
        EXPECT_EQ(handlerOf(SIGUSR1), &onSignal);
        EXPECT_EQ(handlerOf(SIGUSR2), SIG_IGN);
        EXPECT_EQ(swap.savedSignal(SIGUSR1).sa_handler, &onOtherSignal);
        EXPECT_EQ(swap.savedSignal(SIGUSR2).sa_handler, SIG_DFL);
        EXPECT_EQ(swap.savedSignal(SIGTERM).sa_handler, handlerOf(SIGTERM)) << "not swapped";
        EXPECT_FALSE(swap.setSignal(SIGKILL, SIG_IGN));
    }
    EXPECT_EQ(handlerOf(SIGUSR1), &onOtherSignal);
    EXPECT_EQ(handlerOf(SIGUSR2), SIG_DFL);
    ::sigaction(SIGUSR1, &saved, nullptr);
}

}  // namespace
}  // namespace vorn
