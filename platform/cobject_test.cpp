// Run-time class records: kinds, lookup and creation by name, the registry's
// unlinking, and the exception texts.
#include "platform/cobject.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/collections.h"

// Checks run-time class records and the exception classes built on them. Three small classes stand
// for the three levels of support: CObTestShape can be created by name, CObTestCircle can also be
// serialised, and CObTestAbstractish can only be identified. Their IMPLEMENT_ lines fill the
// records that the tests then reach by RUNTIME_CLASS, by name or from a live object. The exception
// tests need no such setup: they build or throw an exception and read its cause and text.
class CObTestShape : public CObject {
  DECLARE_DYNCREATE(CObTestShape)
};
IMPLEMENT_DYNCREATE(CObTestShape, CObject)

class CObTestCircle : public CObTestShape {
  DECLARE_SERIAL(CObTestCircle)
};
// The last argument ends up in the record's m_wSchema; the first test expects to find 4 there.
IMPLEMENT_SERIAL(CObTestCircle, CObTestShape, 4)

class CObTestAbstractish : public CObject {
  DECLARE_DYNAMIC(CObTestAbstractish)
};
IMPLEMENT_DYNAMIC(CObTestAbstractish, CObject)

TEST(RuntimeClassTest, IsKindOfFollowsTheBaseChain) {
  CObTestCircle circle;
  CObTestShape shape;
  CStringList list;
  // Each row asks whether the object's class is cls or derives from it. The search runs from
  // derived to base, so a circle is a shape but a shape is no circle. CStringList and CObList both
  // name CObject as their base, so neither is a kind of the other.
  struct Case {
    const CObject* object;
    const CRuntimeClass* cls;
    bool kind;
  } cases[] = {
      {&circle, RUNTIME_CLASS(CObTestCircle), true},
      {&circle, RUNTIME_CLASS(CObTestShape), true},
      {&circle, RUNTIME_CLASS(CObject), true},
      {&shape, RUNTIME_CLASS(CObTestCircle), false},
      {&shape, RUNTIME_CLASS(CObTestAbstractish), false},
      {&list, RUNTIME_CLASS(CStringList), true},
      {&list, RUNTIME_CLASS(CObList), false},
      {&list, nullptr, false},
  };
  for (const Case& c : cases) {
    // One row has a null cls, so the failure text must not read a name through it.
    EXPECT_EQ(c.object->IsKindOf(c.cls) != 0, c.kind)
        << c.object->GetRuntimeClass()->m_lpszClassName << " / " << (c.cls ? c.cls->m_lpszClassName : "null");
  }
  EXPECT_EQ(RUNTIME_CLASS(CObTestCircle)->GetBaseClass(), RUNTIME_CLASS(CObTestShape));
  EXPECT_EQ(RUNTIME_CLASS(CObject)->GetBaseClass(), nullptr);
  EXPECT_TRUE(circle.IsSerializable());
  EXPECT_FALSE(shape.IsSerializable());
  EXPECT_STREQ(circle.GetRuntimeClass()->m_lpszClassName, "CObTestCircle");
  EXPECT_EQ(RUNTIME_CLASS(CObTestCircle)->m_wSchema, 4u);
}

TEST(RuntimeClassTest, FromNameAndCreateObjectByName) {
  EXPECT_EQ(CRuntimeClass::FromName("CObTestCircle"), RUNTIME_CLASS(CObTestCircle));
  EXPECT_EQ(CRuntimeClass::FromName("CObject"), RUNTIME_CLASS(CObject));
  EXPECT_EQ(CRuntimeClass::FromName("CStringList"), RUNTIME_CLASS(CStringList));
  EXPECT_EQ(CRuntimeClass::FromName("cobtestcircle"), nullptr);  // names are exact
  EXPECT_EQ(CRuntimeClass::FromName(nullptr), nullptr);

  // The caller owns what CreateObject returns, hence the unique_ptr.
  std::unique_ptr<CObject> made(CRuntimeClass::CreateObject("CObTestCircle"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetRuntimeClass(), RUNTIME_CLASS(CObTestCircle));
  std::unique_ptr<CObject> list(CRuntimeClass::CreateObject("CMapStringToString"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->IsKindOf(RUNTIME_CLASS(CMapStringToString)));
  EXPECT_EQ(CRuntimeClass::CreateObject("CObTestAbstractish"), nullptr);  // no dynamic creation
  EXPECT_EQ(CRuntimeClass::CreateObject("CNoSuchClass"), nullptr);
}

TEST(RuntimeClassTest, ARecordLeavesTheRegistryWithItsRegistration) {
  // What unloading a library does to the classes it registered.
  static CRuntimeClass transient = {"CObTestTransient", sizeof(CObject), 1, nullptr, &CObject::GetThisClass, nullptr};
  {
    // The record is found by name only while this object lives; its destructor takes the record
    // out at the closing brace.
    AFX_CLASSINIT registration(&transient);
    EXPECT_EQ(CRuntimeClass::FromName("CObTestTransient"), &transient);
    EXPECT_EQ(CRuntimeClass::FromName("CObTestCircle"), RUNTIME_CLASS(CObTestCircle));
  }
  // Only the transient record is gone. The next two lines would fail if unlinking had cut off
  // other records with it.
  EXPECT_EQ(CRuntimeClass::FromName("CObTestTransient"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName("CObTestCircle"), RUNTIME_CLASS(CObTestCircle));
  EXPECT_EQ(CRuntimeClass::FromName("CObject"), RUNTIME_CLASS(CObject));
}

TEST(ExceptionTest, MessagesNameTheFileAndFitTheBuffer) {
  char buf[256];
  CFileException notFound(CFileException::fileNotFound, ENOENT, "/tmp/x.qef");
  ASSERT_TRUE(notFound.GetErrorMessage(buf, sizeof(buf)));
  EXPECT_NE(strstr(buf, "/tmp/x.qef"), nullptr);
  CArchiveException eof(CArchiveException::endOfFile);
  // Starts at a value other than 0, so the check below shows that GetErrorMessage really wrote it.
  UINT help = 99;
  ASSERT_TRUE(eof.GetErrorMessage(buf, sizeof(buf), &help));
  EXPECT_GT(strlen(buf), 0u);
  EXPECT_EQ(help, 0u);
  EXPECT_TRUE(CMemoryException().GetErrorMessage(buf, sizeof(buf)));
  // A plain CException has no text. The buffer still holds the memory message from the line
  // before, so the empty string checked next shows that the call cleared it.
  EXPECT_FALSE(CException().GetErrorMessage(buf, sizeof(buf)));
  EXPECT_EQ(buf[0], 0);

  // A small buffer gets a terminated prefix that never ends in half of a
  // two-byte character.
  char full[256];
  notFound.GetErrorMessage(full, sizeof(full));
  // Size 1 leaves room for the terminator only. The largest size is 11, so small[size] stays
  // inside the 16 bytes.
  for (UINT size = 1; size < 12; ++size) {
    char small[16];
    memset(small, 'Z', sizeof(small));
    notFound.GetErrorMessage(small, size);
    size_t n = strlen(small);
    EXPECT_LT(n, size);
    EXPECT_EQ(small[size], 'Z');  // nothing written past the buffer
    EXPECT_EQ(0, memcmp(small, full, n));
    size_t i = 0;
    while (i < n) i += ((unsigned char)small[i] >= 0x81) ? 2 : 1;
    // The loop steps over whole characters. If the text ended in half of a two-byte character, i
    // would finish at n + 1.
    EXPECT_EQ(i, n) << size;
  }
  // Causes beyond the table still give a text.
  EXPECT_TRUE(CFileException(1234).GetErrorMessage(buf, sizeof(buf)));
}

TEST(ExceptionTest, ThrowHelpersAndErrnoMapping) {
  try {
    AfxThrowFileException(CFileException::diskFull, ENOSPC, "f");
    // Reached only when the helper returns instead of throwing.
    FAIL();
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::diskFull);
    EXPECT_EQ(e.m_lOsError, ENOSPC);
    EXPECT_TRUE(e.m_strFileName == "f");
    EXPECT_TRUE(e.IsKindOf(RUNTIME_CLASS(CException)));
  }
  EXPECT_THROW(AfxThrowArchiveException(CArchiveException::badClass), CArchiveException);
  EXPECT_THROW(AfxThrowMemoryException(), CMemoryException);
  struct Case {
    int err, cause;
  } cases[] = {
      {0, CFileException::none},
      {ENOENT, CFileException::fileNotFound},
      {ENOTDIR, CFileException::badPath},
      {EMFILE, CFileException::tooManyOpenFiles},
      {EACCES, CFileException::accessDenied},
      {EBADF, CFileException::invalidFile},
      {ENOSPC, CFileException::diskFull},
      {EIO, CFileException::hardIO},
      {EWOULDBLOCK, CFileException::sharingViolation},
      {EDEADLK, CFileException::lockViolation},
      {EPROTO, CFileException::generic},
  };
  // EPROTO stands for the errno values without a cause of their own, which become generic.
  for (const Case& c : cases) EXPECT_EQ(CFileException::OsErrorToException(c.err), c.cause) << c.err;
}
