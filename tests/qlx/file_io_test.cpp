#include "qlx/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace qlx {
namespace {

// A handler that only interrupts: without SA_RESTART a blocked write returns early, with the
// bytes it took so far or with EINTR.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

TEST(FileIoTest, AWriteInterruptedBySignalsGoesOnWhereItStopped) {
  const InterruptingSignal interrupting;
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  std::string sent(8 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 + (i >> 12));

  std::atomic<bool> written{false}, ok{false};
  std::atomic<pthread_t> writer_thread{};
  std::atomic<bool> writer_known{false};
  std::thread writer([&] {
    writer_thread.store(pthread_self());
    writer_known.store(true);
    ok.store(WriteAll(pipe_fds[1], sent.data(), sent.size()));
    written.store(true);
    ::close(pipe_fds[1]);
  });
  // The pipe holds far less than the text, so the writer blocks again and again while the reader
  // takes small pieces and the signals keep coming.
  std::string received;
  std::thread reader([&] {
    char piece[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], piece, sizeof piece)) != 0;) {
      if (n > 0) received.append(piece, static_cast<std::size_t>(n));
    }
  });
  while (!writer_known.load()) std::this_thread::yield();
  while (!written.load()) {
    pthread_kill(writer_thread.load(), SIGUSR1);
    std::this_thread::yield();
  }
  writer.join();
  reader.join();
  ::close(pipe_fds[0]);
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(FileIoTest, AWriteAtAnOffsetLeavesTheFileOffsetAlone) {
  const cvn::fixtures::TempDir dir{"qlx-file-io"};
  const std::string path = (dir.path() / "file").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "0123456789", 10));
  EXPECT_TRUE(WriteAllAt(fd, "abc", 3, 4));
  EXPECT_TRUE(WriteAllAt(fd, "xy", 2, 12));  // past the end: the gap reads as zero bytes
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 10);
  ::close(fd);
  EXPECT_EQ(cvn::fixtures::ReadFile(path), std::string("0123abc789\0\0xy", 14));

  const int read_only = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  EXPECT_FALSE(WriteAll(read_only, "z", 1));
  EXPECT_FALSE(WriteAllAt(read_only, "z", 1, 0));
  ::close(read_only);
  EXPECT_TRUE(WriteAll(-1, "", 0));  // nothing to write is written
}

}  // namespace
}  // namespace qlx
