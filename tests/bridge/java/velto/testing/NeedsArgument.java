package velto.testing;

/** Has no no-argument constructor. */
public final class NeedsArgument {
  public NeedsArgument(int value) {}
}
