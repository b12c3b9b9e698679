// QelXMLTr's Java native methods through a real JVM: the class
// QelXMLTr.JQelXMLTr, compiled at build time, loads libQelXMLTr.so and the
// JVM binds its natives by name.
#include <jni.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JysPlugin/QelXMLTr/treetest_util.h"
#include "platform/testsupport.h"
#include "JysPlugin/common/jvmtest_util.h"

namespace {

JNIEnv* g_env = nullptr;

class JQelXMLTrTest : public qeltest::TempDirTest {
 protected:
  static void SetUpTestSuite() {
    g_env = qeltest::TestJvm(JAVA_CLASSES, "qelxmltr.library", QELXMLTR_LIBRARY);
    ASSERT_NE(g_env, nullptr);
  }
  void SetUp() override {
    ASSERT_FALSE(qeltest::ProcessTempFolder().empty());
    qeltest::TempDirTest::SetUp();
    // The results go to the process's folder, not to the test's own.
    setenv("TMPDIR", qeltest::ProcessTempFolder().c_str(), 1);
    ASSERT_NE(g_env, nullptr);
    m_class = g_env->FindClass("QelXMLTr/JQelXMLTr");
    ASSERT_NE(m_class, nullptr);
    m_tree = Path("T.QEF");
    qeltest::MakeTreeBase(m_tree);
  }
  void TearDown() override {
    qeltest::ExpectNoJavaException(g_env);
    qeltest::TempDirTest::TearDown();
  }
  jstring J(const std::string& ascii) { return g_env->NewStringUTF(ascii.c_str()); }
  // The string's UTF-16 units as UTF-8 (ASCII and the two fixed texts here);
  // "<null>" for a null string.
  std::string U(jstring s) {
    if (s == nullptr) return "<null>";
    const char* chars = g_env->GetStringUTFChars(s, nullptr);
    std::string text(chars);
    g_env->ReleaseStringUTFChars(s, chars);
    return text;
  }
  template <typename... A>
  jstring Text(const char* name, const char* signature, A... args) {
    jmethodID m = g_env->GetStaticMethodID(m_class, name, signature);
    EXPECT_NE(m, nullptr) << name;
    return m ? static_cast<jstring>(g_env->CallStaticObjectMethod(m_class, m, args...)) : nullptr;
  }
  jclass m_class = nullptr;
  std::string m_tree;
};

constexpr char TREE[] = "(Ljava/lang/String;JLjava/lang/String;)Ljava/lang/String;";
constexpr char SUB[] = "(Ljava/lang/String;I)Ljava/lang/String;";
constexpr char SEARCH[] = "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;";

TEST_F(JQelXMLTrTest, ChainsChildrenAndSearches) {
  // Record 5 is keyid 4; the record number is the low 32 bits of the long.
  std::string chain = "[Info]\r\nLevel=3\r\n\r\n[Level1]\r\n5=Root\r\n\r\n[Level2]\r\n5=Child A\r\n\r\n"
                      "[Level3]\r\n5=Leaf\r\n\r\n";
  EXPECT_EQ(U(Text("GetXMLTree", TREE, J(m_tree), jlong(5), J("5"))), chain);
  EXPECT_EQ(U(Text("GetXMLTree", TREE, J(m_tree), jlong(0x100000005LL), J("5"))), chain);
  // The fixed texts arrive as Chinese: 不能打开数据库.
  EXPECT_EQ(U(Text("GetXMLTree", TREE, J(Path("none.QEF")), jlong(5), J("5"))),
            "\xE4\xB8\x8D\xE8\x83\xBD\xE6\x89\x93\xE5\xBC\x80\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93");
  EXPECT_EQ(U(Text("GetXMLTree", TREE, nullptr, jlong(5), J("5"))), "<null>");
  EXPECT_EQ(U(Text("GetSubXML", SUB, J(m_tree), jint(2))), "\r\n<p>\r\n<p>\r\n<p>");
  EXPECT_EQ(U(Text("GetSubXML", SUB, J(m_tree), jint(3))), "");
  EXPECT_EQ(U(Text("GetSubXML", SUB, J(Path("none.QEF")), jint(2))), "<null>");
  std::string result = U(Text("GetTreeSearchResult", SEARCH, J(m_tree), J("label='Deep'")));
  EXPECT_EQ(result.rfind(qeltest::ProcessTempFolder() + "/qel/", 0), 0u) << result;
  EXPECT_EQ(U(Text("GetTreeSearchResult", SEARCH, J(m_tree), J("label='none' AND"))), "");
}

}  // namespace
