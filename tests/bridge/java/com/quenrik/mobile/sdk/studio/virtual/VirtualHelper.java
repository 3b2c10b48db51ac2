package com.quenrik.mobile.sdk.studio.virtual;

import java.util.ArrayList;
import java.util.List;

/**
 * Test stand-in for the host app's class of this name. Records every
 * construction and call in static fields for the native tests to read back,
 * and throws on request.
 */
public class VirtualHelper {
  /** One call that reached a host method. */
  public static final class Call {
    public final String method;
    public final int status;
    public final String desc;
    /** Serial number of the instance it was called on: 1, 2, ... */
    public final int instance;

    Call(String method, int status, String desc, int instance) {
      this.method = method;
      this.status = status;
      this.desc = desc;
      this.instance = instance;
    }
  }

  /** An exception whose description itself fails. */
  public static final class Undescribable extends RuntimeException {
    private static final long serialVersionUID = 1L;

    Undescribable(String message) {
      super(message);
    }

    @Override
    public String toString() {
      throw new IllegalStateException("no description");
    }
  }

  private static int instances;
  private static final List<Call> calls = new ArrayList<>();

  /** "<init>", "onVeltoLoaded" or "onVRMLoaded": that one throws, after recording. */
  public static volatile String throwIn;
  public static volatile String throwMessage;
  /** The thrown exception is an {@link Undescribable}. */
  public static volatile boolean throwUndescribable;

  private final int serial;

  public VirtualHelper() {
    synchronized (VirtualHelper.class) {
      serial = ++instances;
    }
    maybeThrow("<init>");
  }

  public void onVeltoLoaded() {
    record("onVeltoLoaded", 0, null, serial);
    maybeThrow("onVeltoLoaded");
  }

  public void onVRMLoaded(int status, String desc) {
    record("onVRMLoaded", status, desc, serial);
    maybeThrow("onVRMLoaded");
  }

  /** Same name as an event but a different shape: must not be taken for it. */
  public int onVeltoLoaded(int unused) {
    return unused;
  }

  public static synchronized void record(String method, int status, String desc, int instance) {
    calls.add(new Call(method, status, desc, instance));
  }

  public static synchronized int instancesConstructed() {
    return instances;
  }

  public static synchronized Call[] recorded() {
    return calls.toArray(new Call[0]);
  }

  public static synchronized void reset() {
    instances = 0;
    calls.clear();
    throwIn = null;
    throwMessage = null;
    throwUndescribable = false;
  }

  private static void maybeThrow(String where) {
    if (!where.equals(throwIn)) {
      return;
    }
    if (throwUndescribable) {
      throw new Undescribable(throwMessage);
    }
    throw new RuntimeException(throwMessage);
  }
}
