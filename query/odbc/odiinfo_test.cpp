// The archive form of the connection information and its block in an
// ".ODI" file, with the password protected there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbcore/storage/blockfile.h"
#include "platform/cfile.h"
#include "platform/testsupport.h"
#include "query/odbc/odbccatalog.h"

namespace {

void Fill(CODIInfo& info) {
  info.m_dsn = CDSNItem("D", "U", "secret");
  CTableItem t;
  t.m_strOwner = "o";
  t.m_strName = "T";
  t.m_strType = "TABLE";
  info.m_tables.Add(t);
  info.m_strTable = "T";
  info.m_strColumns = "a";
}

std::vector<BYTE> Archived(CODIInfo& info) {
  CMemFile memory;
  {
    CArchive ar(&memory, CArchive::store);
    info.Serialize(ar);
  }
  std::vector<BYTE> bytes(static_cast<size_t>(memory.GetLength()));
  memory.SeekToBegin();
  memory.Read(bytes.data(), static_cast<UINT>(bytes.size()));
  return bytes;
}

TEST(ODIInfo, ArchiveFormIsByteExact) {
  CODIInfo info;
  Fill(info);
  const std::vector<BYTE> expected = {
      1, 'D', 1, 'U', 6, 's', 'e', 'c', 'r', 'e', 't',  // data source
      1, 0, 0, 0,                                        // one table
      0, 1, 'o', 1, 'T', 5, 'T', 'A', 'B', 'L', 'E', 0,  // qualifier .. remarks
      1, 'T', 0, 1, 'a', 0, 0,                           // table, path, columns, filter, extra
  };
  EXPECT_EQ(Archived(info), expected);
  // Each text its length plus one: source 2+2+7, table 2, list 4 + (1+2+2+6+1),
  // path 1, columns 2, filter 1, extra 1.
  EXPECT_EQ(info.TotalSize(), 11u + 2 + 16 + 1 + 2 + 1 + 1);

  CMemFile memory;
  {
    CArchive ar(&memory, CArchive::store);
    info.Serialize(ar);
  }
  memory.SeekToBegin();
  CODIInfo back;
  {
    CArchive ar(&memory, CArchive::load);
    back.Serialize(ar);
  }
  EXPECT_TRUE(back == info);
  EXPECT_TRUE(back.Contain(info));
  EXPECT_STREQ(back.m_strColumns, "a");
}

class ODIFileTest : public qeltest::TempDirTest {
 protected:
  void OpenFile() {
    ASSERT_TRUE(m_file.Open(Path("x.ODI").c_str(), CFile::modeCreate | CFile::modeReadWrite));
    const BYTE lead[16] = {};
    m_file.Write(lead, sizeof lead);  // stands for the header block
  }
  std::string Bytes(unsigned long position, unsigned long length) {
    std::string bytes(length + 2, '\0');
    m_file.Seek(position, CFile::begin);
    m_file.Read(bytes.data(), static_cast<UINT>(bytes.size()));
    return bytes;
  }
  CBlockFile m_file;
};

TEST_F(ODIFileTest, SaveAndReadProtectThePassword) {
  OpenFile();
  CODIInfo info;
  Fill(info);
  unsigned long position = 0, length = 0;
  ASSERT_EQ(info.Save(&m_file, position, length), 1);
  EXPECT_GE(position, 16u);
  EXPECT_EQ(Bytes(position, length).find("secret"), std::string::npos);
  EXPECT_EQ(static_cast<BYTE>(Bytes(position, length)[0]), 9);

  m_file.Seek(position, CFile::begin);
  CODIInfo back;
  ASSERT_EQ(back.ReadFromFile(&m_file, length), 1);
  EXPECT_STREQ(back.m_dsn.m_strPassword, "secret");
  EXPECT_STREQ(back.m_strTable, "T");
  ASSERT_EQ(back.TableCount(), 1);

  // Saved again in place with a longer filter: position and length follow.
  info.m_strFilter = "price > 10 and name <> 'x'";
  ASSERT_EQ(info.Save(&m_file, position, length), 1);
  m_file.Seek(position, CFile::begin);
  ASSERT_EQ(back.ReadFromFile(&m_file, length), 1);
  EXPECT_STREQ(back.m_strFilter, "price > 10 and name <> 'x'");
  EXPECT_STREQ(back.m_dsn.m_strPassword, "secret");

  // A wrong length or tag reads nothing and leaves the information alone.
  m_file.Seek(0, CFile::begin);
  EXPECT_EQ(back.ReadFromFile(&m_file, length), 0);
  EXPECT_STREQ(back.m_strTable, "T");
}

TEST_F(ODIFileTest, AnOldBlockWithAPlainPasswordStillReads) {
  OpenFile();
  CODIInfo info;
  Fill(info);
  std::vector<BYTE> bytes = Archived(info);
  const DWORD position = m_file.NewBlock(9, static_cast<DWORD>(bytes.size()), bytes.data(),
                                         static_cast<DWORD>(bytes.size()));
  m_file.Seek(position, CFile::begin);
  CODIInfo back;
  ASSERT_EQ(back.ReadFromFile(&m_file, static_cast<unsigned long>(bytes.size())), 1);
  EXPECT_STREQ(back.m_dsn.m_strPassword, "secret");

  // A damaged block (cut archive) is refused.
  bytes.resize(bytes.size() - 4);
  const DWORD cut = m_file.NewBlock(9, static_cast<DWORD>(bytes.size()), bytes.data(),
                                    static_cast<DWORD>(bytes.size()));
  m_file.Seek(cut, CFile::begin);
  CODIInfo damaged;
  EXPECT_EQ(damaged.ReadFromFile(&m_file, static_cast<unsigned long>(bytes.size())), 0);
}

}  // namespace
