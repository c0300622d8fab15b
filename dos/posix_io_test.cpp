/*
 * Runs the descriptor owner and the whole reads and writes against real pipes, /dev/null, a
 * directory and a scratch file, so that short transfers, interruptions and errors come from the
 * kernel itself. Tests that move much data through a pipe work its other end from a second thread.
 * Closing the write end is what ends the reading, so it comes before the reader is joined. Signal
 * actions belong to the whole process, so whatever changes one puts the saved one back.
 */
#include "dos/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "tests/support/scratch_directory.h"

namespace vorn {
namespace {

using testing::ScratchDirectory;

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Both ends of a pipe, each closed by its owner. When `pipe2` fails, both stay at -1 and test as
// false.
struct Pipe {
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            reader.reset(ends[0]);
            writer.reset(ends[1]);
        }
    }
    FileDescriptor reader;
    FileDescriptor writer;
};

// The low byte of `i * 7` alone repeats every 256 bytes; `i / 251` shifts it, so that lost or
// swapped blocks show. Index 0 gives 0, while index 256 gives 1792 + 1, whose low byte is 1.
std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

/// A SIGALRM every half millisecond that interrupts system calls (no SA_RESTART), for the life
/// of the object.
class InterruptingTimer {
public:
    InterruptingTimer() {
        struct sigaction tick {};
        // Empty, but needed: a caught signal makes a blocked call fail with EINTR, an ignored one
        // does not.
        tick.sa_handler = [](int) {};
        sigemptyset(&tick.sa_mask);
        ::sigaction(SIGALRM, &tick, &saved_);
        itimerval every{{0, 500}, {0, 500}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
    }
    // The timer stops before the old action returns, since a late SIGALRM under the default action
    // would end the process.
    ~InterruptingTimer() {
        itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &saved_, nullptr);
    }

private:
    struct sigaction saved_ {};
};

TEST(FileDescriptorTest, ClosesOnceWhateverWayItIsGivenOn) {
    int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    {
        FileDescriptor owner(first);
        FileDescriptor moved(std::move(owner));
        // A move leaves -1 behind, so the two emptied owners close nothing when the scope ends;
        // only `assigned` does.
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.get(), first);
        FileDescriptor assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(isOpen(first));
    }
    EXPECT_FALSE(isOpen(first));

    int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int third = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    FileDescriptor owner(second);
    owner.reset(third);
    EXPECT_FALSE(isOpen(second));
    EXPECT_TRUE(isOpen(third));
    owner.reset(third);  // the one it holds: kept open
    EXPECT_TRUE(isOpen(third));
    int released = owner.release();
    EXPECT_EQ(released, third);
    EXPECT_FALSE(owner);
    EXPECT_TRUE(isOpen(third));
    ::close(third);
}

// Through a pipe that holds far less than is written, read slowly, with a signal that
// interrupts the writes now and then: every byte arrives, in order.
TEST(WriteAllTest, WritesEverythingThroughShortAndInterruptedWrites) {
    Pipe pipe;
    ASSERT_TRUE(pipe.writer);
    ::fcntl(pipe.writer.get(), F_SETPIPE_SZ, 4096);
    // 524288 bytes, 128 times the 4096 asked for as the pipe's size, so the writer has to block
    // again and again.
    const std::string sent = patterned(1 << 19);
    std::string received;
    std::thread reader([&] {
        char buffer[1000];
        for (;;) {
            ssize_t got = ::read(pipe.reader.get(), buffer, sizeof buffer);
            // The signal may be delivered to either thread, so this read can be interrupted too.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            received.append(buffer, static_cast<size_t>(got));
            // Slower than the signals come: the writer waits on a full pipe when they do.
            ::usleep(100);
        }
    });
    int result;
    {
        InterruptingTimer timer;
        result = writeAll(pipe.writer.get(), sent);
    }
    // Without this the reader would never see the end, and the join would hang. `received` is
    // looked at only after the join, so it needs no lock.
    pipe.writer.reset();
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST(WriteAllTest, GivesTheErrnoOfAWriteThatFails) {
    struct sigaction ignore {
    }, saved{};
    // By default SIGPIPE would end the process before the write could give EPIPE.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved);
    Pipe pipe;
    pipe.reader.reset();
    EXPECT_EQ(writeAll(pipe.writer.get(), "lost"), EPIPE);
    ::sigaction(SIGPIPE, &saved, nullptr);

    EXPECT_EQ(writeAll(-1, "nowhere"), EBADF);
    // The loop is not entered for empty input, so even a bad descriptor goes unnoticed.
    EXPECT_EQ(writeAll(-1, ""), 0) << "nothing to write is no failure";
}

// A descriptor that cannot take more: at once without a wait, after the wait with one; and
// once the reader takes some, the rest goes on.
TEST(WriteAllTest, WaitsForANonBlockingDescriptorOnlyAsLongAsItIsTold) {
    Pipe pipe;
    ::fcntl(pipe.writer.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(pipe.writer.get(), F_SETPIPE_SZ, 4096);
    const std::string full(1 << 16, 'x');
    // Part of `full` goes in before the pipe refuses more. It stays full, as nobody reads yet, so
    // the next write waits its 20 milliseconds in vain.
    EXPECT_EQ(writeAll(pipe.writer.get(), full), EAGAIN);
    EXPECT_EQ(writeAll(pipe.writer.get(), "more", 20), EAGAIN);

    std::thread reader([&] {
        ::usleep(50 * 1000);
        char buffer[65536];
        while (::read(pipe.reader.get(), buffer, sizeof buffer) > 0) {
        }
    });
    // The wait is far longer than the reader's 50 millisecond sleep, so a slow machine does not
    // fail the test.
    EXPECT_EQ(writeAll(pipe.writer.get(), full, 60 * 1000), 0);
    pipe.writer.reset();
    reader.join();
}

TEST(ReadAllTest, ReadsUntilTheCountOrTheEnd) {
    Pipe pipe;
    const std::string sent = patterned(300000);
    std::thread writer([&] {
        for (size_t at = 0; at < sent.size(); at += 1000) {
            ASSERT_EQ(writeAll(pipe.writer.get(), std::string_view(sent).substr(at, 1000)), 0);
            // A pause after every fiftieth piece lets the reader drain the pipe, so `readAll` has
            // to go on after short reads.
            if (at % 50000 == 0) ::usleep(1000);
        }
        pipe.writer.reset();
    });
    std::string first(200000, '\0');
    ReadOutcome got = readAll(pipe.reader.get(), first.data(), first.size());
    EXPECT_EQ(got.done, first.size());
    EXPECT_EQ(got.error, 0);
    std::string rest(200000, '\0');
    // The first read took 200000 of the 300000 bytes; this one asks for 200000 again and gets the
    // 100000 left once the writer closes its end.
    ReadOutcome end = readAll(pipe.reader.get(), rest.data(), rest.size());
    writer.join();
    EXPECT_EQ(end.done, 100000u) << "the end of the file";
    EXPECT_EQ(end.error, 0);
    rest.resize(end.done);
    EXPECT_TRUE(first + rest == sent);

    char byte;
    EXPECT_EQ(readAll(-1, &byte, 1).error, EBADF);
    // A directory opens for reading, but `read` on it fails: an error with nothing done, unlike
    // the end of a file.
    int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ReadOutcome failed = readAll(directory, &byte, 1);
    EXPECT_EQ(failed.done, 0u);
    EXPECT_EQ(failed.error, EISDIR);
    ::close(directory);
}

// At an offset, and without moving the file's own offset, which the next plain write uses.
TEST(PositionedIoTest, WritesAndReadsAtTheOffsetAndLeavesTheFileOffset) {
    ScratchDirectory scratch;
    FileDescriptor fd(::open((scratch / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(writeAll(fd.get(), "0123456789"), 0);
    EXPECT_EQ(pwriteAll(fd.get(), "abc", 3), 0);
    // The file holds 10 bytes, so 10 and 11 become zeros and its size 14.
    EXPECT_EQ(pwriteAll(fd.get(), "XY", 12), 0) << "past the end: a hole before it";
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 10);

    char buffer[32] = {};
    ReadOutcome got = preadAll(fd.get(), buffer, sizeof buffer, 2);
    EXPECT_EQ(got.error, 0);
    // From offset 2 to the end at 14 are 12 bytes. The length is given because the literal holds
    // zeros, at which a plain C string would stop.
    EXPECT_EQ(std::string(buffer, got.done), std::string("2abc6789\0\0XY", 12));
    EXPECT_EQ(preadAll(fd.get(), buffer, 4, 14).done, 0u) << "at the end";
    // Still 10, where the first `writeAll` left it: no positioned call has moved it.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 10);

    FileDescriptor readOnly(::open((scratch / "file").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(pwriteAll(readOnly.get(), "z", 0), EBADF);
    EXPECT_EQ(preadAll(-1, buffer, 1, 0).error, EBADF);
}

}  // namespace
}  // namespace vorn
