// The output's writing thread of combine_trelvo: blocks written whole, in order, where a C
// stream's buffer of the same size would write them, and the first failure with its block's tag;
// on the thread and without it alike.
#include "block_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fixtures.h"

namespace {

// A file to write to, opened for the test and closed after it.
class OutputFile {
public:
    explicit OutputFile(const std::string &path)
        : path_(path), fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
    explicit OutputFile(int fd) : fd_(fd) {}
    ~OutputFile() {
        if (fd_ >= 0)
            close(fd_);
    }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    int fd() const { return fd_; }
    std::string bytes() const { return fixture::read_file(path_); }

private:
    std::string path_;
    int fd_;
};

// Bytes that differ from one position to the next.
std::string pattern(std::size_t n, int seed) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 13) % 251);
    return out;
}

class BlockWriter : public testing::TestWithParam<bool> {
protected:
    fixture::TempDir dir;
};

// A full block is written only when the byte after it comes, and whole.
TEST_P(BlockWriter, HandsOverABlockWhenTheNextByteComes) {
    OutputFile out(dir.path("out"));
    block_writer w(out.fd(), 64, 3, GetParam());
    const std::string data = pattern(200, 1);
    w.append(data.data(), 63, 0);
    w.drain();
    EXPECT_EQ(out.bytes(), "");
    w.append(data.data() + 63, 1, 0);
    w.drain();
    EXPECT_EQ(out.bytes(), "") << "a full block went out before the next byte";
    w.append(data.data() + 64, 1, 0);
    w.drain();
    EXPECT_EQ(out.bytes(), data.substr(0, 64));
    w.append(data.data() + 65, 135, 0);
    w.drain();
    EXPECT_EQ(out.bytes(), data.substr(0, 192));
    w.hand_over_rest(0);
    w.drain();
    EXPECT_EQ(out.bytes(), data);
    EXPECT_FALSE(w.failed());
}

// Room is given only within the block being filled; a full block goes out first.
TEST_P(BlockWriter, ReservesRoomInsideTheBlockOnly) {
    OutputFile out(dir.path("out"));
    block_writer w(out.fd(), 64, 2, GetParam());
    char *a = w.reserve(40, 0);
    ASSERT_NE(a, nullptr);
    std::string want = pattern(40, 2);
    want.copy(a, 40);
    EXPECT_EQ(w.reserve(25, 0), nullptr);
    char *b = w.reserve(24, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, a + 40);
    pattern(24, 3).copy(b, 24);
    want += pattern(24, 3);
    w.drain();
    EXPECT_EQ(out.bytes(), "");
    char *c = w.reserve(10, 0);
    ASSERT_NE(c, nullptr);
    pattern(10, 4).copy(c, 10);
    want += pattern(10, 4);
    w.drain();
    EXPECT_EQ(out.bytes(), want.substr(0, 64));
    w.hand_over_rest(0);
    w.drain();
    EXPECT_EQ(out.bytes(), want);
}

// Many small pieces through a small ring arrive whole and in order; the end writes what was
// handed over.
TEST_P(BlockWriter, KeepsTheOrderOfManyPieces) {
    const std::string path = dir.path("out");
    std::string want;
    {
        OutputFile out(path);
        block_writer w(out.fd(), 100, 3, GetParam());
        for (int i = 0; i < 3000; ++i) {
            const std::string piece = pattern(static_cast<std::size_t>(i % 37 + 1), i);
            w.append(piece.data(), piece.size(), i);
            want += piece;
        }
        w.hand_over_rest(0);
    }
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(path), want));
}

// Switching between the thread and writing at once, any number of times and at any point of a
// block, keeps every byte in order.
TEST_P(BlockWriter, SwitchesBetweenTheThreadAndWritingAtOnce) {
    const std::string path = dir.path("out");
    std::string want;
    {
        OutputFile out(path);
        block_writer w(out.fd(), 64, 3, GetParam());
        for (int i = 0; i < 400; ++i) {
            if (i % 7 == 0)
                w.write_on_thread((i / 7) % 2 == (GetParam() ? 1 : 0));
            const std::string piece = pattern(static_cast<std::size_t>(i % 50 + 1), i);
            w.append(piece.data(), piece.size(), i);
            want += piece;
        }
        w.hand_over_rest(0);
    }
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(path), want));
}

// The first block that fails is the one reported, with its tag and errno; the later ones are
// not written.
TEST_P(BlockWriter, ReportsTheFirstFailedBlock) {
    OutputFile full(open("/dev/full", O_WRONLY));
    ASSERT_GE(full.fd(), 0);
    block_writer w(full.fd(), 16, 3, GetParam());
    const std::string data = pattern(100, 5);
    w.append(data.data(), 16, 7);
    EXPECT_FALSE(w.failed()) << "failed before anything was handed over";
    for (int tag = 8; tag < 12; ++tag)
        w.append(data.data(), 16, tag);
    w.drain();
    ASSERT_TRUE(w.failed());
    EXPECT_EQ(w.first_failure().error, ENOSPC);
    EXPECT_EQ(w.first_failure().tag, 8) << "the block is handed over with the next byte's tag";
}

// A short write is followed by another for the rest; the first error ends the writing, and
// later blocks are dropped. A pipe of one page that is not waited on takes the first page of a
// block, then fails with EAGAIN; emptied, it shows whether anything came after.
TEST_P(BlockWriter, WritesNothingAfterAFailure) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    OutputFile reading(ends[0]);
    OutputFile writing(ends[1]);
    const long page = fcntl(ends[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(page, 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    const std::size_t block = 2 * static_cast<std::size_t>(page);
    block_writer w(writing.fd(), block, 3, GetParam());
    const std::string data = pattern(3 * block, 6);
    w.append(data.data(), block + 1, 1);
    w.drain();
    ASSERT_TRUE(w.failed());
    EXPECT_EQ(w.first_failure().error, EAGAIN);
    EXPECT_EQ(w.first_failure().tag, 1);
    std::string got(block, '\0');
    const ssize_t n = read(reading.fd(), &got[0], got.size());
    ASSERT_EQ(n, page);
    EXPECT_EQ(got.substr(0, static_cast<std::size_t>(n)),
              data.substr(0, static_cast<std::size_t>(n)));
    w.append(data.data() + block + 1, block, 2);
    w.hand_over_rest(3);
    w.drain();
    EXPECT_EQ(read(reading.fd(), &got[0], got.size()), -1) << "a block went out after the failure";
    EXPECT_EQ(w.first_failure().tag, 1);
}

// The writing thread holds a slot of the thread budget while blocks go through it: with none
// free they are written at once, the same bytes; writing at once again, or stopping, gives the
// slot back.
TEST(BlockWriterBudget, WritesAtOnceWithoutASlotAndGivesItsSlotBack) {
    fixture::TempDir dir;
    const std::string path = dir.path("out");
    Trelvo::set_thread_budget(2);
    Trelvo::thread_slot other;
    std::string want;
    {
        OutputFile out(path);
        block_writer w(out.fd(), 64, 3, true);
        auto append = [&](int seed) {
            const std::string piece = pattern(150, seed);
            w.append(piece.data(), piece.size(), seed);
            want += piece;
        };
        EXPECT_TRUE(w.writes_on_thread());
        EXPECT_FALSE(other.try_claim()) << "the writing thread holds no slot";
        append(1);
        w.write_on_thread(false);
        EXPECT_TRUE(other.try_claim()) << "the slot was not given back";
        w.write_on_thread(true);
        EXPECT_FALSE(w.writes_on_thread()) << "a thread beyond the budget";
        append(2);
        other.release();
        w.write_on_thread(true);
        EXPECT_TRUE(w.writes_on_thread());
        append(3);
        w.hand_over_rest(0);
        w.stop();
        EXPECT_TRUE(other.try_claim()) << "the slot was not given back when the writer stopped";
    }
    Trelvo::set_thread_budget(0);
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(path), want));
}

INSTANTIATE_TEST_SUITE_P(Writing, BlockWriter, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "threaded" : "inline");
                         });

} // namespace
