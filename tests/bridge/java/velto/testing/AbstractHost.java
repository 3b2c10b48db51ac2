package velto.testing;

/** Has a no-argument constructor but cannot be instantiated. */
public abstract class AbstractHost {
  public AbstractHost() {}

  public abstract void onVeltoLoaded();
}
