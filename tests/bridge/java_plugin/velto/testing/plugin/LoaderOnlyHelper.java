package velto.testing.plugin;

import com.quenrik.mobile.sdk.studio.virtual.VirtualHelper;

/** Reachable only through its own class loader, like an app's classes from a native thread. */
public class LoaderOnlyHelper {
  public void onVeltoLoaded() {
    VirtualHelper.record("LoaderOnlyHelper.onVeltoLoaded", 0, null, 0);
  }
}
