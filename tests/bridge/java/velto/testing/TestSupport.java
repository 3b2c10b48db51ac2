package velto.testing;

import java.io.File;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.HashMap;
import java.util.Map;

/** What the native bridge tests need from the Java side besides the host class. */
public final class TestSupport {
  private TestSupport() {}

  /** Live Java threads of this name (native threads show up while attached). */
  public static int liveThreadsNamed(String name) {
    int n = 0;
    for (Thread t : Thread.getAllStackTraces().keySet()) {
      if (t.getName().equals(name)) {
        ++n;
      }
    }
    return n;
  }

  public static String currentThreadName() {
    return Thread.currentThread().getName();
  }

  /** A class loader, not the system one, over a jar that is not on the class path. */
  public static CountingLoader loaderFor(String jarPath) throws MalformedURLException {
    return new CountingLoader(new URL[] {new File(jarPath).toURI().toURL()});
  }

  /** Counts the look-ups of each name asked of it directly. */
  public static final class CountingLoader extends URLClassLoader {
    private final Map<String, Integer> lookups = new HashMap<>();

    CountingLoader(URL[] urls) {
      super(urls);
    }

    @Override
    public Class<?> loadClass(String name) throws ClassNotFoundException {
      synchronized (lookups) {
        lookups.merge(name, 1, Integer::sum);
      }
      return super.loadClass(name);
    }

    public int lookupsOf(String name) {
      synchronized (lookups) {
        return lookups.getOrDefault(name, 0);
      }
    }
  }
}
