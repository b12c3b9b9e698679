// Content parts: reading leaves and containers, writing them, boundaries.
#include "tools/mail/mimecontent.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/crand.h"
#include "tools/misc/strstream.h"

namespace {

// Passes an empty type, so the Content-Type header inside the text itself decides between leaf and
// container. The unique_ptr takes over the raw pointer that CreateContent leaves to its caller.
std::unique_ptr<CContent> Read(const std::string& text, LONG options) {
  CIStrStream stream(text);
  return std::unique_ptr<CContent>(CreateContent(stream, "", options));
}

// The cast is unchecked and EXPECT_EQ does not end the test, so pass only parts that are expected
// to be leaves.
CContentApp* Leaf(CContent* part) {
  EXPECT_EQ(part->GetMainType(), "application");
  return static_cast<CContentApp*>(part);
}

TEST(ContentApp, ReadsHeaderAndBody) {
  const std::string text = "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj";
  // With the body bit alone the header fields must still be filled: YWJj can only become "abc"
  // once the transfer encoding is known. A field name that was read comes back in lower case.
  auto full = Read(text, parse_app_body);
  EXPECT_EQ(Leaf(full.get())->m_content, "abc");
  EXPECT_EQ(full->m_contentType.m_value, "text/plain");
  EXPECT_EQ(full->m_contentType.m_name, "content-type");
  // For a part read from text the size spans the whole text, header lines included, not the three
  // decoded bytes.
  EXPECT_EQ(full->GetSize(), static_cast<LONG>(text.size()));
  auto header = Read(text, parse_app_header);
  EXPECT_EQ(Leaf(header.get())->m_transferEncoding.m_value, "base64");
  EXPECT_EQ(Leaf(header.get())->m_content, "");
  // Nothing read: the reset fields, the plain coder.
  auto none = Read(text, 0);
  EXPECT_EQ(none->m_contentType.m_value, "");
  EXPECT_EQ(Leaf(none.get())->m_transferEncoding.m_name, "Content-Transfer-Encoding");
}

// The type's name parameter wins over the disposition's filename, which serves only when the first
// is missing. Quotes around a name are taken off, and with neither parameter the name stays empty.
TEST(ContentApp, FileNameFromTypeOrDisposition) {
  struct Case {
    std::string header, name;
  } cases[] = {
      {"Content-Type: application/pdf; name=a.pdf\r\nContent-Disposition: attachment; filename=b.pdf\r\n", "a.pdf"},
      {"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=b.pdf\r\n", "b.pdf"},
      {"Content-Type: application/pdf; name=\"x y.pdf\"\r\n", "x y.pdf"},
      {"Content-Type: application/pdf\r\n", ""},
  };
  for (const Case& c : cases) {
    auto part = Read(c.header + "\r\nbody", parse_app_header);
    EXPECT_EQ(part->m_name, c.name) << c.header;
  }
}

TEST(ContentApp, Writes) {
  CContentApp attachment("application/octet-stream", "base64", "attachment");
  attachment.m_name = "x.txt";
  attachment.m_content = "abc";
  EXPECT_EQ(attachment.MergeContent(),
            "Content-Type: application/octet-stream; name=\"x.txt\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"x.txt\"\r\n"
            "\r\nYWJj");
  // This part was built in memory, so its size is the three content bytes, not the four base64
  // characters or the header text.
  EXPECT_EQ(attachment.GetSize(), 3);
  // An empty disposition leaves out the whole Content-Disposition line, and without a name the
  // type gets no name parameter.
  CContentApp body("text/plain", "8bit", "");
  body.m_content = "hi";
  EXPECT_EQ(body.MergeContent(), "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\nhi");
}

// A part counts only once a delimiter line follows it. In the third case part2 runs to the end of
// the text without one and is dropped, which leaves one part. Preamble and epilogue belong to no
// part.
TEST(ContentMulti, SplitsAtDelimiterLines) {
  const std::string part1 = "Content-Type: text/plain\r\n\r\none";
  const std::string part2 = "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj";
  const std::string head = "Content-Type: multipart/mixed; boundary=B\r\n\r\n";
  struct Case {
    std::string body;
    size_t parts;
  } cases[] = {
      {"preamble\r\n--B\r\n" + part1 + "\r\n--B\r\n" + part2 + "\r\n--B--\r\nepilogue", 2},
      {"--B\r\n" + part1 + "\r\n--B\r\n" + part2 + "\r\n--B\r\n", 2},  // no closing delimiter
      {"--B\r\n" + part1 + "\r\n--B\r\n" + part2, 1},                  // the last part unfinished
      {"no delimiter at all\r\n", 0},
  };
  for (const Case& c : cases) {
    auto multi = Read(head + c.body, parse_full);
    ASSERT_EQ(multi->GetMainType(), "multipart");
    auto& parts = static_cast<CContentMulti*>(multi.get())->m_parts;
    ASSERT_EQ(parts.size(), c.parts) << c.body;
    if (c.parts >= 1) {
      EXPECT_EQ(Leaf(parts.front())->m_content, "one");
      // The size is 31: 24 characters of header line, 4 for the two line ends and 3 for "one". The
      // CR LF before the next delimiter belongs to the delimiter, not to the part.
      EXPECT_EQ(parts.front()->GetSize(), static_cast<LONG>(part1.size()));
    }
    if (c.parts == 2) {
      EXPECT_EQ(Leaf(parts.back())->m_content, "abc");
      EXPECT_EQ(parts.back()->m_contentType.m_value, "image/gif");
    }
  }
  // Without the multipart body bit the container only reads its header.
  auto headerOnly = Read(head + cases[0].body, parse_multi_header);
  EXPECT_EQ(headerOnly->m_name, "B");
  EXPECT_TRUE(static_cast<CContentMulti*>(headerOnly.get())->m_parts.empty());
}

TEST(ContentMulti, NestedContainerSplitsWithinItsOwnText) {
  // The mixed-case type must still be taken as multipart. The closing --I-- ends this text with no
  // line end of its own, and it must still finish the html part.
  const std::string inner = "Content-Type: Multipart/Alternative; boundary=I\r\n\r\n"
                            "--I\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                            "--I\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--I--";
  const std::string text = "Content-Type: multipart/mixed; boundary=O\r\n\r\n--O\r\n" + inner +
                           "\r\n--O\r\nContent-Type: text/plain\r\n\r\nlast\r\n--O--\r\n";
  auto outer = Read(text, parse_full);
  auto& parts = static_cast<CContentMulti*>(outer.get())->m_parts;
  ASSERT_EQ(parts.size(), 2u);
  ASSERT_EQ(parts.front()->GetMainType(), "multipart");
  auto& innerParts = static_cast<CContentMulti*>(parts.front())->m_parts;
  ASSERT_EQ(innerParts.size(), 2u);
  EXPECT_EQ(Leaf(innerParts.back())->m_content, "<p>html</p>");
  EXPECT_EQ(Leaf(parts.back())->m_content, "last");
  // A part's own type 'image/gif' or none makes a leaf.
  EXPECT_EQ(Read("X: y\r\n\r\nz", parse_full)->GetMainType(), "application");
}

// Each of the 5000 rounds adds a multipart header and a -- line, so a reader that recursed for
// each level without a limit would go thousands of calls deep. Only the outermost type is checked;
// how many levels are kept is left open.
TEST(ContentMulti, DeepNestingStopsWithoutRunningOutOfStack) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "Content-Type: multipart/mixed; boundary=\r\n\r\n--\r\n";
  auto part = Read(text, parse_full);
  EXPECT_EQ(part->GetMainType(), "multipart");
}

TEST(ContentMulti, WritesBodyBetweenDelimiters) {
  CContentMulti multi("multipart/mixed");
  auto* body = new CContentApp("text/plain", "8bit", "");
  body->m_content = "hi";
  // The container owns its parts from here on, so the test does not delete the body.
  multi.m_parts.push_back(body);
  std::string text = multi.MergeContent();
  // MergeContent draws the boundary and stores it in m_name, so the name is compared only after
  // that call.
  const std::string& b = multi.m_name;
  ASSERT_EQ(b.size(), 32u);
  EXPECT_EQ(text, "Content-Type: multipart/mixed; boundary=" + b +
                      "\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--" + b +
                      "\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\nhi\r\n--" + b +
                      "--\r\n");
  // A container built in memory reports the sum of its parts' sizes, here just the two bytes of
  // "hi".
  EXPECT_EQ(multi.GetSize(), 2);
  auto back = Read(text, parse_full);
  ASSERT_EQ(static_cast<CContentMulti*>(back.get())->m_parts.size(), 1u);
}

TEST(ContentMulti, BoundaryAvoidsTextOfItsParts) {
  // Every thread's generator starts alike: a part holding the first boundary
  // of a fresh thread must make the writer draw another.
  std::string first;
  // The length has to equal the one the writer asks for, which the test above pins at 32. With
  // another length the two boundaries would differ anyway and this test would prove nothing.
  std::thread([&] { first = MakeBoundary(32); }).join();
  std::string chosen;
  // A second new thread is needed because the first has already moved its generator on; here the
  // writer's first draw repeats the text now held in the body.
  std::thread([&] {
    CContentMulti multi("multipart/mixed");
    auto* body = new CContentApp("text/plain", "8bit", "");
    body->m_content = "forwarded:\r\n--" + first + "\r\n";
    multi.m_parts.push_back(body);
    multi.MergeContent();
    chosen = multi.m_name;
  }).join();
  EXPECT_NE(chosen, first);
}

TEST(MakeBoundary, LengthsAndAlphabet) {
  // Lengths below 10, negative ones too, are raised to 10, and those above 70 are lowered to 70.
  struct Case {
    int length;
    size_t size;
  } cases[] = {{5, 10}, {-3, 10}, {10, 10}, {32, 32}, {70, 70}, {100, 70}};
  for (const Case& c : cases) {
    std::string b = MakeBoundary(c.length);
    EXPECT_EQ(b.size(), c.size);
    EXPECT_EQ(b.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);
  }
  // The draws follow the thread's C-style generator from its seed.
  std::string expected, got;
  std::thread([&] {
    PlatformSrand(7);
    // Scaling by 62 / 32768 turns a draw of 0 to 32767 into an index of 0 to 61: 16384 gives 31,
    // the letter 'f', and 32767 gives 61, the digit '9'. MakeBoundary must use one draw for each
    // character, in this order.
    for (int i = 0; i < 12; ++i)
      expected += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"[(62 * PlatformRand()) / 32768];
    // Seeding again replays the same draws for MakeBoundary; 12 lies within 10 to 70, so the
    // length is not clamped.
    PlatformSrand(7);
    got = MakeBoundary(12);
  }).join();
  EXPECT_EQ(got, expected);
}

}  // namespace
