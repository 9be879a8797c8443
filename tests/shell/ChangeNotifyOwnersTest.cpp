// The service's owners on their own: the descriptor owner and the reader's buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "shell/linux/changenotify/ReadBuffer.h"
#include "shell/linux/changenotify/UniqueFd.h"

namespace {

using changenotify::ReadBuffer;
using changenotify::UniqueFd;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int NewDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(ChangeNotifyUniqueFd, ClosesOnceWhateverWayItGoes) {
  int raw = -1;
  {
    UniqueFd fd(NewDescriptor());
    raw = fd.get();
    ASSERT_TRUE(fd);
  }
  EXPECT_FALSE(IsOpen(raw)) << "left open when its owner went";

  UniqueFd a(NewDescriptor());
  raw = a.get();
  UniqueFd b = std::move(a);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): what a move leaves behind
  EXPECT_EQ(b.get(), raw);
  EXPECT_TRUE(IsOpen(raw));
  UniqueFd c(NewDescriptor());
  const int other = c.get();
  c = std::move(b);  // closes what c held, takes b's
  EXPECT_FALSE(IsOpen(other));
  EXPECT_EQ(c.get(), raw);
  EXPECT_TRUE(IsOpen(raw));

  const int given = c.release();
  EXPECT_FALSE(c);
  EXPECT_TRUE(IsOpen(given)) << "release closed it";
  ::close(given);
}

// A failure just before a clean-up stays readable after it.
TEST(ChangeNotifyUniqueFd, ResetKeepsErrno) {
  UniqueFd fd(NewDescriptor());
  const int raw = fd.get();
  errno = ENOSPC;
  fd.reset(::open("/nonexistent/folder", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fd);
  EXPECT_FALSE(IsOpen(raw));
  errno = EMFILE;
  fd.reset();
  EXPECT_EQ(errno, EMFILE);
}

std::string Held(const ReadBuffer& b) { return std::string(b.data(), b.size()); }

void Put(ReadBuffer& b, const std::string& text) {
  ASSERT_GE(b.spare(), text.size());
  std::memcpy(b.end(), text.data(), text.size());
  b.added(text.size());
}

// What is held stays in order at the front through handling, growing and shrinking back.
TEST(ChangeNotifyReadBuffer, GrowsCompactsAndShrinksBackKeepingWhatItHolds) {
  ReadBuffer b;
  EXPECT_FALSE(b);
  ASSERT_TRUE(b.allocate(16));
  EXPECT_EQ(b.room(), 16u);
  EXPECT_TRUE(b.empty());
  Put(b, "first second");
  EXPECT_EQ(b.spare(), 4u);
  b.consume(6);  // "first " handled
  EXPECT_EQ(Held(b), "second");
  EXPECT_EQ(b.spare(), 10u);

  b.resize(1 << 20);  // a pile while a walk holds the lock
  EXPECT_EQ(b.room(), 1u << 20);
  EXPECT_EQ(Held(b), "second");
  const std::string pile(100000, 'p');
  Put(b, pile);
  b.resize(64);  // cannot shrink below what it holds
  EXPECT_EQ(b.room(), 1u << 20);
  EXPECT_EQ(Held(b), "second" + pile);
  b.consume(b.size() - 4);
  EXPECT_EQ(Held(b), "pppp");
  b.resize(64);
  EXPECT_EQ(b.room(), 64u);
  EXPECT_EQ(Held(b), "pppp");
  b.consume(4);
  EXPECT_TRUE(b.empty());

  Put(b, "after");
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.spare(), 64u);
  b.release();
  EXPECT_FALSE(b);
  EXPECT_EQ(b.room(), 0u);
}

}  // namespace
