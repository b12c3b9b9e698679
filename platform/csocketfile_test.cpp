// Archives over a socket pair: data larger than the socket buffers in both
// directions, the peer's close as end of data, and what a stream refuses.
#include "platform/csocketfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/carchive.h"
#include "platform/collections.h"

namespace {

// Exercises CSocketFile over a local stream socket pair, with archives on top in the first two
// tests and direct calls in the rest. Each test takes both connected descriptors from a
// SocketPair, whose destructor closes the slots that are not negative. Files made without
// ownership leave their descriptor to the pair. Where an owning file closes one, the test must set
// that slot to -1, or the pair would close the same number a second time.
struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  int fd[2] = {-1, -1};
};

// F_GETFD changes nothing and fails on a closed number. A number that has been reused would look
// open, so ask before anything else opens a descriptor.
bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(SocketFileTest, ArchiveRoundTripLargerThanTheSocketBuffers) {
  SocketPair pair;
  std::string big(3 * 1024 * 1024, '\0');
  // The product alone repeats every 256 bytes; the shift adds one per 1024, so byte 0 is 0 and
  // byte 1024 is 1. A lost or doubled 1 KiB block therefore shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 31 + (i >> 10));
  CStringList names;
  names.AddTail("甲");
  names.AddTail("beta");

  // The writer needs its own thread: Write returns only when all is sent, and three megabytes do
  // not fit the socket buffers until the other end reads.
  std::thread writer([&] {
    CSocketFile file(pair.fd[0]);
    CArchive ar(&file, CArchive::store);
    ar << (DWORD)0xCAFEBABE << CString(big.data(), (int)big.size());
    names.Serialize(ar);
    ar << 2.5;
    ar.Close();
  });

  CSocketFile file(pair.fd[1]);
  CArchive ar(&file, CArchive::load);
  DWORD magic;
  CString text;
  CStringList back;
  double tail;
  ar >> magic >> text;
  back.Serialize(ar);
  ar >> tail;
  writer.join();
  EXPECT_EQ(magic, 0xCAFEBABEu);
  EXPECT_EQ(text.GetLength(), (int)big.size());
  EXPECT_TRUE(text.ToStd() == big);
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_TRUE(back.GetHead() == "甲");
  EXPECT_EQ(tail, 2.5);
}

TEST(SocketFileTest, PeerCloseIsEndOfData) {
  SocketPair pair;
  {
    CSocketFile out(pair.fd[0], TRUE, TRUE);  // owns it: closing is the peer's close
    CArchive ar(&out, CArchive::store);
    // Three bytes in all: the WORD takes two, which leaves one for the DWORD read that must fail.
    ar << (WORD)7 << (BYTE)1;
  }
  pair.fd[0] = -1;
  CSocketFile in(pair.fd[1]);
  CArchive ar(&in, CArchive::load);
  WORD w;
  ar >> w;
  EXPECT_EQ(w, 7);
  int cause = -1;
  try {
    DWORD d;
    ar >> d;  // only one byte is left
  } catch (const CArchiveException& e) {
    cause = e.m_cause;
  }
  EXPECT_EQ(cause, CArchiveException::endOfFile);
  char c;
  // The archive has already drawn the last byte, so a direct read meets only the peer's close.
  EXPECT_EQ(in.Read(&c, 1), 0u);
}

TEST(SocketFileTest, ReadModesAndWhatAStreamRefuses) {
  SocketPair pair;
  CSocketFile a(pair.fd[0]);
  CSocketFile compatible(pair.fd[1]);
  // Both files borrow the same descriptor and differ only in read mode.
  CSocketFile whole(pair.fd[1], FALSE);
  a.Write("abcdef", 6);
  char buf[16];
  // The last four bytes come about 20 ms late, so the ten-byte read has to span two sends.
  std::thread later([&] {
    usleep(20000);
    a.Write("ghij", 4);
  });
  EXPECT_EQ(whole.Read(buf, 10), 10u);  // waits for all ten
  later.join();
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");
  a.Write("xy", 2);
  EXPECT_EQ(compatible.Read(buf, 10), 2u);  // what has arrived

  struct Call {
    const char* what;
    std::function<void()> call;
    int cause;
  } calls[] = {
      {"Seek", [&] { a.Seek(0, CFile::begin); }, CFileException::badSeek},
      {"GetPosition", [&] { a.GetPosition(); }, CFileException::badSeek},
      {"GetLength", [&] { a.GetLength(); }, CFileException::generic},
      {"SetLength", [&] { a.SetLength(1); }, CFileException::generic},
      {"LockRange", [&] { a.LockRange(0, 1); }, CFileException::generic},
  };
  for (const Call& c : calls) {
    // Stays -1 when nothing is thrown, so a call that simply returns fails the comparison.
    int cause = -1;
    try {
      c.call();
    } catch (const CFileException& e) {
      cause = e.m_cause;
    }
    EXPECT_EQ(cause, c.cause) << c.what;
  }
  EXPECT_FALSE(a.Open("x", CFile::modeRead));
}

TEST(SocketFileTest, CloseKeepsASocketItDoesNotOwn) {
  SocketPair pair;
  {
    CSocketFile borrowed(pair.fd[0]);
    borrowed.Close();
    EXPECT_THROW(borrowed.Write("x", 1), CFileException);  // detached
  }
  EXPECT_TRUE(IsOpenDescriptor(pair.fd[0]));
  {
    CSocketFile owner(pair.fd[0], TRUE, TRUE);
  }
  EXPECT_FALSE(IsOpenDescriptor(pair.fd[0]));
  pair.fd[0] = -1;
  // Writing to a peer that has gone gives an exception, not SIGPIPE.
  CSocketFile orphan(pair.fd[1]);
  int cause = -1;
  try {
    // Leaves room for a send that is still accepted; the first throw ends the loop.
    for (int i = 0; i < 4; ++i) orphan.Write("data", 4);
  } catch (const CFileException& e) {
    cause = e.m_cause;
    EXPECT_EQ(e.m_lOsError, EPIPE);
  }
  EXPECT_EQ(cause, CFileException::generic);
}
