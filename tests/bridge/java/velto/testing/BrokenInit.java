package velto.testing;

/** Its static initialiser throws. */
public final class BrokenInit {
  static final int VALUE = fail();

  public BrokenInit() {}

  private static int fail() {
    throw new IllegalStateException("broken static initialiser");
  }
}
