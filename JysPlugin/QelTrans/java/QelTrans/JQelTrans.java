// The Java face of QelTrans: its native methods, bound by name from the
// library libQelTrans.so, loaded from the path in the system property
// "qeltrans.library" when it is set, else by name from java.library.path.
// TrnaslateWordEx is spelled so by the library's export.
package QelTrans;

public class JQelTrans {
  static {
    String path = System.getProperty("qeltrans.library");
    if (path != null && !path.isEmpty()) {
      System.load(path);
    } else {
      System.loadLibrary("QelTrans");
    }
  }

  public static native String TranslateWord(String text, String words, String separators, String linkFormat,
                                            String severalLinksFormat, String highlightFormat, int flags);
  public static native int InitDictionary(String nameDatabase, String linkWordDatabase, String extraFields,
                                          int ignored);
  public static native String TrnaslateWordEx(String text, String words, int flags, String params,
                                              String linkFormat, String redirectFormat, String highlightFormat);
  public static native int AddDictEx(int id, String name, String nameDatabase, String linkWordDatabase,
                                     String extraFields, int flags);
  public static native String GetFldKey(String text, String field, int number);
  public static native int ClearDictEx();
  public static native int CreateSynTable(String tablePath, int fieldNumber);
  public static native String GetSynFldKey(String text, String field, int number);
  public static native String TransExprSyn(String expression);
}
