// The Java face of QelXMLTr: its native methods, bound by name from the
// library libQelXMLTr.so, loaded from the path in the system property
// "qelxmltr.library" when it is set, else by name from java.library.path.
package QelXMLTr;

public class JQelXMLTr {
  static {
    String path = System.getProperty("qelxmltr.library");
    if (path != null && !path.isEmpty()) {
      System.load(path);
    } else {
      System.loadLibrary("QelXMLTr");
    }
  }

  public static native String GetXMLTree(String path, long recordNo, String list);
  public static native String GetTreeSearchResult(String path, String expression);
  public static native String GetSubXML(String path, int keyid);
}
