// The Java face of Ipkit: its native methods, bound by name from the library
// libIpkit.so. The library is loaded from the path in the system property
// "ipkit.library" when it is set, else by name from java.library.path.
package Ipkit;

public class JIpkit {
  static {
    String path = System.getProperty("ipkit.library");
    if (path != null && !path.isEmpty()) {
      System.load(path);
    } else {
      System.loadLibrary("Ipkit");
    }
  }

  public static native int CheckIPZone(String address);
  public static native int CheckLocalIP(String address);
  public static native int CheckIPInList(String list, String address);
  public static native String GetLocalIP();
  public static native String GetMacAddr();
  public static native int SetSessionCount(int count);
  public static native int CreateSession(String address, long timeoutMs);
  public static native int GetSessionState(String address);
  public static native int ClearAllSession();
  public static native int SessionLogout(String address);
  public static native String StringLeft(String text, int n);
  public static native String StringRight(String text, int n);
}
