// Cases for CNewsContent: field definitions, the factory, parsing through
// indexes and the news file operations with their index kept in step.
#include "tools/news/newscontent.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/testsupport.h"

namespace {

// Checks the news content classes against real files in a temporary directory. SetUp builds a
// data-format object from a small profile. The file cases then change a news file through it and
// compare up to three views: the raw bytes, the index records and the titles parsed back through
// that index. MakeFile gives many cases their starting file, and m_ndx must keep naming the index
// that belongs to m_news. Expected offsets rest on the byte sizes ITEM and SEP, so a change to the
// profile or to the written form moves them.
class NewsContent : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    Put("data.ini", "[General]\r\nFormat=data\r\n");
    // The factory hands over a raw pointer that the caller owns, and null for a format it does not
    // know, so the pointer is stored first and then checked.
    m_content.reset(CNewsContent::ConstructNewsContent(Path("data.ini")));
    ASSERT_NE(m_content, nullptr);
    m_news = Path("n.txt");
    m_ndx = m_news + ".NDX";
  }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static CNewsMessage Item(const std::string& title, const std::string& body) {
    CNewsMessage item;
    item.AppendValue(title);
    item.AppendValue(body);
    return item;
  }
  // The records of the news file's index as (offset, length) pairs.
  std::vector<std::pair<LONG, LONG>> Records() {
    CNewsIndex index;
    std::vector<std::pair<LONG, LONG>> out;
    // An index that cannot be parsed gives an empty list, so a comparison with expected records
    // fails instead of reading through a null record.
    if (!index.ParseNewsIndexFile(m_ndx)) return out;
    for (LONG i = 0; i < index.CountIndex(); ++i)
      out.emplace_back(index.GetIndex(i)->m_offset, index.GetIndex(i)->m_length);
    return out;
  }
  // Titles of the items the file gives through its index.
  std::vector<std::string> Titles(CNewsContent& content, const std::string& path) {
    std::vector<std::string> out;
    // The range 0 to -1 means all records. The parse replaces the items the object held, so after
    // this call a case can go on to read other fields of the same items from it.
    EXPECT_TRUE(content.ParseNewsFile(path, NEWS_PARSE_FULL | NEWS_PARSE_INDEX, 0, -1, nullptr));
    for (LONG i = 0; i < content.CountNews(); ++i) out.push_back(content.GetNewsField(i, 0));
    return out;
  }
  // Writes titles t0..t(n-1) with bodies "b<k>" as a new news file.
  void MakeFile(int n) {
    // Reset drops items left by earlier steps but keeps the field definitions, without which the
    // new items would have no markers to be written with.
    m_content->Reset();
    for (int k = 0; k < n; ++k) m_content->AddNews(Item("t" + std::to_string(k), "b" + std::to_string(k)), -1);
    ASSERT_TRUE(m_content->MergeNewsFile(m_news));
  }

  std::unique_ptr<CNewsContent> m_content;
  std::string m_news, m_ndx;
};

// Data format, default profile: "【标题】" and "【正文】" are 8 GBK bytes each,
// so item (t0, b0) is "【标题】t0\r\n【正文】b0\r\n" = 12 + 12 = 24 bytes and
// the separator is "\r\n" three times, 6 bytes.
const LONG ITEM = 24;
// While k has one digit, item k of MakeFile starts at k * (24 + 6): t0 at 0, t1 at 30, t2 at 60. A
// longer title or body breaks this rule.
const LONG SEP = 6;

TEST_F(NewsContent, FieldDefinitions) {
  // A definition is split at its first comma and both halves are trimmed. Without a comma the one
  // word serves as both names, and later commas stay in the internal name.
  CNewsFieldInfo f = CNewsFieldInfo::FromDefinition(" 标题 , 【标题】 ");
  EXPECT_EQ(f.m_name, "标题");
  EXPECT_EQ(f.m_internalName, "【标题】");
  f = CNewsFieldInfo::FromDefinition(" only ");
  EXPECT_EQ(f.m_name, "only");
  EXPECT_EQ(f.m_internalName, "only");
  f = CNewsFieldInfo::FromDefinition("a,b,c");
  EXPECT_EQ(f.m_internalName, "b,c");

  CNewsContent& c = *m_content;
  ASSERT_EQ(c.CountField(), 2);
  EXPECT_EQ(c.GetFieldName(0), "标题");
  EXPECT_EQ(c.GetFieldInternalName(1), "【正文】");
  // Position -1 appends, and so does a position past the end. From title and text the list becomes
  // (title, text, x), then (y, title, text, x), then (y, title, text, x, z), which makes 4 the
  // last valid index below.
  EXPECT_TRUE(c.AddField("x", "X:", -1));
  EXPECT_TRUE(c.AddField("y", "Y:", 0));
  EXPECT_TRUE(c.AddField("z", "Z:", 99));
  EXPECT_EQ(c.GetFieldName(0), "y");
  EXPECT_EQ(c.GetFieldName(3), "x");
  EXPECT_EQ(c.GetFieldName(4), "z");
  EXPECT_EQ(c.GetField(5), nullptr);
  EXPECT_EQ(c.GetFieldName(-1), "");
  EXPECT_FALSE(c.RemoveField(5));  // equal to CountField()
  EXPECT_FALSE(c.RemoveField(-1));
  EXPECT_TRUE(c.RemoveField(0));  // no items held
  EXPECT_EQ(c.CountField(), 4);
  EXPECT_EQ(c.GetFieldName(0), "标题");
}

TEST_F(NewsContent, Factory) {
  // Section, key and value are written in another case than the factory asks for; all three must
  // still match.
  Put("html.ini", "[general]\r\nformat=HTML\r\n");
  std::unique_ptr<CNewsContent> html(CNewsContent::ConstructNewsContent(Path("html.ini")));
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(html->GetNewsType(), "html");
  Put("odd.ini", "[General]\r\nFormat=xml\r\n");
  EXPECT_EQ(CNewsContent::ConstructNewsContent(Path("odd.ini")), nullptr);
  // A profile that does not exist is no error: each key falls back to its default, which gives the
  // text format with a three-line gap and two fields.
  std::unique_ptr<CNewsContent> text(CNewsContent::ConstructNewsContent(Path("missing.ini")));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetNewsType(), "text");
  EXPECT_EQ(text->GetNewsSeparator(), "\r\n\r\n\r\n");
  ASSERT_EQ(text->CountField(), 2);
  EXPECT_EQ(text->GetFieldInternalName(0), "【标题】");
  // The single line is taken as a possible title, but the input ends before a blank line confirms
  // it, so it is stored as the body. The next call adds to the list, which is why two items are
  // counted.
  text->ParseNewsContent("a: 1\r\n", NEWS_PARSE_FULL);  // a body only: no title
  text->ParseNewsContent("\r\n\r\nT\r\n\r\nB\r\n", NEWS_PARSE_FULL);
  ASSERT_EQ(text->CountNews(), 2);
  EXPECT_EQ(text->GetNewsField(1, 0), "T");
  EXPECT_EQ(text->GetNewsField(1, 1), "B");
  EXPECT_EQ(text->GetNewsField(2, 0), "");
  text->Reset();
  EXPECT_EQ(text->CountNews(), 0);
  EXPECT_EQ(text->CountField(), 2);
}

TEST_F(NewsContent, Names) {
  EXPECT_EQ(CNewsContent::GetIndexFileName("a/b.txt"), "a/b.txt.NDX");
  // The suffix is appended even to a name that already ends in it, so the reverse function can
  // strip exactly one suffix and get the name back.
  EXPECT_EQ(CNewsContent::GetIndexFileName("b.NDX"), "b.NDX.NDX");
  EXPECT_EQ(CNewsContent::GetNewsFileName("a/b.txt.ndx"), "a/b.txt");
  EXPECT_EQ(CNewsContent::GetNewsFileName("b.NdX"), "b");
  EXPECT_EQ(CNewsContent::GetNewsFileName(".NDX"), "");
  // The dot is part of the suffix: a bare "NDX" is an ordinary file name and stays whole, while
  // ".NDX" leaves nothing.
  EXPECT_EQ(CNewsContent::GetNewsFileName("NDX"), "NDX");
  EXPECT_EQ(CNewsContent::GetNewsFileName("b.txt"), "b.txt");
}

TEST_F(NewsContent, ItemList) {
  CNewsContent& c = *m_content;
  EXPECT_TRUE(c.AddNews(Item("a", "1"), -1));
  // The pointer overload takes ownership of the item, so the test does not delete it. Inserting at
  // 0 pushes "a" to index 1.
  EXPECT_TRUE(c.AddNews(new CNewsMessage(Item("b", "2")), 0));
  EXPECT_EQ(c.GetNewsField(0, 0), "b");
  EXPECT_EQ(c.GetNewsField(1, 1), "1");
  EXPECT_EQ(c.GetNewsField(2, 0), "");
  EXPECT_EQ(c.GetNewsField(0, 9), "");
  // RemoveNews passes ownership back to the caller, so the result goes into a unique_ptr. One item
  // is left afterwards, and index 1 is then out of range.
  std::unique_ptr<CNewsMessage> taken(c.RemoveNews(0));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->GetValue(0), "b");
  EXPECT_EQ(c.RemoveNews(1), nullptr);
  EXPECT_EQ(c.CountNews(), 1);
  EXPECT_EQ(c.MergeNews(5), "");
  // The separator follows the last item too: one line end closes the body and three more form the
  // gap. Text appended later can therefore start directly at the end of the file.
  EXPECT_EQ(c.MergeNewsContent(), "【标题】a\r\n【正文】1\r\n\r\n\r\n\r\n");
}

TEST_F(NewsContent, MergeAppendAdd) {
  MakeFile(2);
  using R = std::vector<std::pair<LONG, LONG>>;
  EXPECT_EQ(Records(), (R{{0, ITEM}, {ITEM + SEP, ITEM}}));
  EXPECT_EQ(ReadFile(m_news).size(), static_cast<size_t>(2 * (ITEM + SEP)));

  m_content->Reset();
  m_content->AddNews(Item("t2", "b2"), -1);
  m_content->AddNews(Item("t3", "b3"), -1);
  ASSERT_TRUE(m_content->AppendNewsFile(m_news));
  const LONG step = ITEM + SEP;
  EXPECT_EQ(Records(), (R{{0, ITEM}, {step, ITEM}, {2 * step, ITEM}, {3 * step, ITEM}}));

  // The text goes to the end of the file, at 4 * 30 = 120, while its record goes to position 1.
  // Record order is what readers see; text order only tells when an item was written.
  ASSERT_TRUE(m_content->AddNewsFile(m_news, Item("t4", "b4"), 1));
  EXPECT_EQ(Records(), (R{{0, ITEM}, {4 * step, ITEM}, {step, ITEM}, {2 * step, ITEM}, {3 * step, ITEM}}));
  ASSERT_TRUE(m_content->AddNewsFile(m_news, Item("t5", "b5"), -1));
  ASSERT_TRUE(m_content->AddNewsFile(m_news, Item("t6", "b6"), 0));
  EXPECT_EQ(Titles(*m_content, m_news), (std::vector<std::string>{"t6", "t0", "t4", "t1", "t2", "t3", "t5"}));

  // A news file without an index: a new index of only the added record.
  std::string other = Path("o.txt");
  Put("o.txt", "garbage");
  // The seven bytes already there are left alone, so the new text starts at offset 7. Position 3
  // lies past the end of the empty index and means append.
  ASSERT_TRUE(m_content->AddNewsFile(other, Item("x", "y"), 3));
  CNewsIndex index;
  ASSERT_TRUE(index.ParseNewsIndexFile(other + ".NDX"));
  ASSERT_EQ(index.CountIndex(), 1);
  EXPECT_EQ(index.GetIndex(0)->m_offset, 7);
  EXPECT_FALSE(m_content->MergeNewsFile(Path("no/dir/n.txt")));
  EXPECT_FALSE(m_content->AppendNewsFile(Path("no/dir/n.txt")));
}

TEST_F(NewsContent, RemoveLeavesNewsFile) {
  MakeFile(3);
  std::string before = ReadFile(m_news);
  // Removing an item drops its record alone. The text stays in the file, so the offsets in the
  // other records remain valid.
  ASSERT_TRUE(m_content->RemoveNewsFile(m_news, 0));
  EXPECT_EQ(ReadFile(m_news), before);
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_EQ(Titles(*m_content, m_news), (std::vector<std::string>{"t1", "t2"}));
  // Two records are left, so index 2 is one past the end. Here -1 is refused; it does not stand
  // for the last record as it does when adding.
  EXPECT_FALSE(m_content->RemoveNewsFile(m_news, 2));
  EXPECT_FALSE(m_content->RemoveNewsFile(m_news, -1));
  EXPECT_FALSE(m_content->RemoveNewsFile(Path("none.txt"), 0));
}

TEST_F(NewsContent, Modify) {
  MakeFile(3);
  const LONG step = ITEM + SEP;
  size_t size = ReadFile(m_news).size();
  using R = std::vector<std::pair<LONG, LONG>>;

  // Shorter inner item: padded with blanks, length and file size kept.
  ASSERT_TRUE(m_content->ModifyNewsFile(m_news, Item("s", "b"), 1));
  std::string bytes = ReadFile(m_news);
  EXPECT_EQ(bytes.size(), size);
  EXPECT_EQ(bytes.substr(step, ITEM), "【标题】s\r\n【正文】b\r\n" + std::string(ITEM - 22, ' '));
  EXPECT_EQ(Records(), (R{{0, ITEM}, {step, ITEM}, {2 * step, ITEM}}));

  // Longer last item: grows in place, the file grows.
  ASSERT_TRUE(m_content->ModifyNewsFile(m_news, Item("last", "longer body"), 2));
  EXPECT_EQ(Records(), (R{{0, ITEM}, {step, ITEM}, {2 * step, 35}}));
  EXPECT_EQ(ReadFile(m_news).size(), static_cast<size_t>(2 * step + 35 + SEP));

  // Longer inner item: appended at the end, its record moved there.
  size = ReadFile(m_news).size();
  // 15 + 21 = 36 bytes do not fit the 24-byte slot at 0, and another item follows it. The text is
  // written at the old file end, 101, and record 0 is pointed there without changing its place in
  // the index.
  ASSERT_TRUE(m_content->ModifyNewsFile(m_news, Item("inner", "longer body"), 0));
  EXPECT_EQ(Records(), (R{{static_cast<LONG>(size), 36}, {step, ITEM}, {2 * step, 35}}));
  EXPECT_EQ(Titles(*m_content, m_news), (std::vector<std::string>{"inner", "s", "last"}));
  EXPECT_EQ(m_content->GetNewsField(1, 1), "b");  // the blanks are not part of any field

  // Missing record: false, nothing changed.
  bytes = ReadFile(m_news);
  EXPECT_FALSE(m_content->ModifyNewsFile(m_news, Item("x", "y"), 3));
  EXPECT_FALSE(m_content->ModifyNewsFile(Path("none.txt"), Item("x", "y"), 0));
  EXPECT_EQ(ReadFile(m_news), bytes);
}

TEST_F(NewsContent, ModifyLastRecordNotAtFileEnd) {
  // Record order differs from text order: the last record's slot lies inside
  // the file, so a longer text must not overwrite the item behind it.
  MakeFile(2);
  // The text lies at 60, behind t0 at 0 and t1 at 30, but its record comes first: t2, t0, t1.
  ASSERT_TRUE(m_content->AddNewsFile(m_news, Item("t2", "b2"), 0));
  ASSERT_TRUE(m_content->RemoveNewsFile(m_news, 2));  // records now: t2, t0
  ASSERT_TRUE(m_content->AddNewsFile(m_news, Item("t1x", "b1"), 1));  // t2, t1x, t0
  // The last record is t0 with its slot at offset 0. The new text takes 24 + 12 = 36 bytes, so
  // written in place it would run over the separator and into the bytes from 30 on. Being last in
  // the index is therefore not enough to allow growth in place; the slot must also be the last
  // text in the file.
  ASSERT_TRUE(m_content->ModifyNewsFile(m_news, Item("t0 much longer", "b0"), 2));
  EXPECT_EQ(Titles(*m_content, m_news), (std::vector<std::string>{"t2", "t1x", "t0 much longer"}));
}

TEST_F(NewsContent, ParseRanges) {
  MakeFile(5);
  struct Case {
    LONG options, first, last;
    std::vector<std::string> titles;
  };
  // The range is half open: 1 to 3 gives records 1 and 2. A last of -1 means up to the end, and
  // limits outside the index are cut to it, so -5 to 99 gives all five.
  const std::vector<Case> cases = {
      {NEWS_PARSE_FULL | NEWS_PARSE_INDEX, 1, 3, {"t1", "t2"}},
      {NEWS_PARSE_FULL | NEWS_PARSE_INDEX, 1, -1, {"t1", "t2", "t3", "t4"}},
      {NEWS_PARSE_FULL | NEWS_PARSE_INDEX, -5, 99, {"t0", "t1", "t2", "t3", "t4"}},
      {NEWS_PARSE_FULL, 1, 3, {"t0", "t1", "t2", "t3", "t4"}},  // no index bit: whole file
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(m_content->ParseNewsFile(m_news, c.options, c.first, c.last, nullptr));
    std::vector<std::string> got;
    for (LONG i = 0; i < m_content->CountNews(); ++i) got.push_back(m_content->GetNewsField(i, 0));
    EXPECT_EQ(got, c.titles) << c.first << " " << c.last;
  }
  // The caller's index object (bit 32), here in reverse order.
  CNewsIndex index;
  ASSERT_TRUE(index.ParseNewsIndexFile(m_ndx));
  CNewsIndex reversed;
  for (LONG i = index.CountIndex() - 1; i >= 0; --i)
    reversed.AddIndex(index.GetIndex(i)->m_offset, index.GetIndex(i)->m_length, -1);
  // The reversed index lists t4, t3, t2, t1, t0. The range counts its records, not places in the
  // file, so 1 to 3 gives t3 and t2.
  for (LONG last : {3, -1}) {
    ASSERT_TRUE(m_content->ParseNewsFile(m_news, NEWS_PARSE_FULL | NEWS_PARSE_OBJECT, 1, last, &reversed));
    std::vector<std::string> got;
    for (LONG i = 0; i < m_content->CountNews(); ++i) got.push_back(m_content->GetNewsField(i, 0));
    EXPECT_EQ(got, last == 3 ? std::vector<std::string>({"t3", "t2"})
                             : std::vector<std::string>({"t3", "t2", "t1", "t0"}));
  }
  // Item offsets and lengths come from the records.
  ASSERT_TRUE(m_content->ParseNewsFile(m_news, NEWS_PARSE_FULL | NEWS_PARSE_INDEX, 2, 3, nullptr));
  ASSERT_EQ(m_content->CountNews(), 1);
  // The offset is counted from the start of the file, 2 * 30 = 60, although just this one item was
  // asked for.
  EXPECT_EQ(m_content->GetNews(0)->m_offset, 2 * (ITEM + SEP));
  EXPECT_EQ(m_content->GetNews(0)->m_length, ITEM);
  // Without an index file bit 16 reads the whole file; a missing file is false.
  unlink(m_ndx.c_str());
  EXPECT_EQ(Titles(*m_content, m_news).size(), 5u);
  EXPECT_FALSE(m_content->ParseNewsFile(Path("none.txt"), NEWS_PARSE_FULL, 0, -1, nullptr));
  // The five items come from the parse before: a file that cannot be opened must not clear what
  // the object holds.
  EXPECT_EQ(m_content->CountNews(), 5);
}

TEST_F(NewsContent, ParseOptions) {
  // The new field gets index 2. Title and text have option bits of their own, while fields from
  // index 2 on share the header bit.
  m_content->AddField("作者", "【作者】", -1);
  // The body has to come last, because the data parser treats markers after the body's start as
  // plain text.
  const std::string text = "【作者】w\r\n【标题】t\r\n【正文】b\r\n";
  struct Case {
    LONG options;
    std::string title, body, author;
  };
  const Case cases[] = {{NEWS_PARSE_FULL, "t", "b", "w"},
                        {NEWS_PARSE_TITLE, "t", "", ""},
                        {NEWS_PARSE_TEXT | NEWS_PARSE_HEADER, "", "b", "w"}};
  for (const Case& c : cases) {
    // ParseNewsContent adds to the held items, so without this the second case would find two.
    m_content->Reset();
    m_content->ParseNewsContent(text, c.options);
    ASSERT_EQ(m_content->CountNews(), 1);
    EXPECT_EQ(m_content->GetNewsField(0, 0), c.title) << c.options;
    EXPECT_EQ(m_content->GetNewsField(0, 1), c.body) << c.options;
    EXPECT_EQ(m_content->GetNewsField(0, 2), c.author) << c.options;
  }
}

TEST_F(NewsContent, FailedWriteKeepsOldIndex) {
  MakeFile(2);
  std::string before = ReadFile(m_news);
  // A child under a small file-size limit: the appended texts cannot be written.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child process so that it cannot disturb the test runner or the cases
  // that follow.
  if (child == 0) {
    // By default this signal ends the process on a write past the limit. Ignored, the write fails
    // with an error instead, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    // The file has 60 bytes, so the limit is 160. A single big item already needs 13 + 1010 = 1023
    // bytes, so none of the three operations can complete.
    struct rlimit limit = {static_cast<rlim_t>(before.size() + 100), static_cast<rlim_t>(before.size() + 100)};
    setrlimit(RLIMIT_FSIZE, &limit);
    m_content->Reset();
    for (int k = 0; k < 20; ++k) m_content->AddNews(Item("big", std::string(1000, 'x')), -1);
    bool appended = m_content->AppendNewsFile(m_news);
    bool added = m_content->AddNewsFile(m_news, Item("big", std::string(1000, 'x')), 0);
    bool merged = m_content->MergeNewsFile(m_news);
    // _exit leaves without running destructors or exit handlers, so the child does not tear down
    // the fixture or the test runner it shares with the parent. Status 1 means that at least one
    // operation claimed success.
    _exit(appended || added || merged ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write past the limit reported success";
  // Bytes written before the limit was hit must be gone again, not merely left out of the index.
  EXPECT_EQ(ReadFile(m_news), before);
  EXPECT_EQ(Titles(*m_content, m_news), (std::vector<std::string>{"t0", "t1"}));
  EXPECT_EQ(m_content->GetNewsField(1, 1), "b1");
}

TEST_F(NewsContent, OffsetsPastLongLimitRefused) {
  // A sparse news file just under 2^31 bytes: the next text would start past it.
  Put("n.txt", "");
  // truncate extends the file without writing data, so on file systems with sparse files the case
  // needs little disk space.
  ASSERT_EQ(truncate(m_news.c_str(), 0x7FFFFFF0), 0);
  EXPECT_TRUE(m_content->AddNewsFile(m_news, Item("a", "b"), -1));  // starts at 2^31 - 16
  // The first text and its separator take 22 + 6 = 28 bytes, so this one would start at 2^31 + 12,
  // which a signed 32-bit offset cannot hold. The call must fail before a record is added.
  EXPECT_FALSE(m_content->AddNewsFile(m_news, Item("a", "b"), -1));
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(NewsContent, ConcurrentAdds) {
  MakeFile(0);
  const int THREADS = 8, ADDS = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([this, t] {
      // Each thread has its own object, so the threads meet only in the news file and its index,
      // and the file lock alone has to keep them apart.
      std::unique_ptr<CNewsContent> content(CNewsContent::ConstructNewsContent(Path("data.ini")));
      for (int k = 0; k < ADDS; ++k)
        EXPECT_TRUE(content->AddNewsFile(m_news, Item(std::to_string(t) + "-" + std::to_string(k), "b"), -1));
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> titles = Titles(*m_content, m_news);
  // An index update lost between two threads would leave fewer than 8 * 200 = 1600 records.
  ASSERT_EQ(titles.size(), static_cast<size_t>(THREADS * ADDS));
  std::sort(titles.begin(), titles.end());
  // Two records pointing at the same text would show up as equal neighbours after the sort, and
  // unique would then return an earlier end.
  EXPECT_EQ(std::unique(titles.begin(), titles.end()), titles.end());  // each record its own item
}

}  // namespace
