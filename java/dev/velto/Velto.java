package dev.velto;

/**
 * velto for a Java host: the C API of {@code velto/velto.h}, method for method.
 *
 * <p>Methods return the C API's result codes ({@link #OK}, {@link #ERROR_QUEUE_FULL}, ...); {@link
 * #lastError()} describes the calling thread's most recent failure. Only {@link #create} throws,
 * since it has a module to return. {@link #send} may be called from any thread; every other
 * method is a loop call, made by the thread that advances the module.
 *
 * <p>Host events reach the host class {@code com.quenrik.mobile.sdk.studio.virtual.VirtualHelper}
 * (a new instance per event, then {@code onVeltoLoaded()} or {@code onVRMLoaded(int, String)}). It
 * is looked up once, through the class loader given to {@link #create}, and kept.
 */
public final class Velto implements AutoCloseable {
  public static final int OK = 0;
  public static final int ERROR_INVALID_ARGUMENT = 1;
  public static final int ERROR_INVALID_HANDLE = 2;
  public static final int ERROR_MODULE_EXISTS = 3;
  public static final int ERROR_QUEUE_FULL = 4;
  public static final int ERROR_TOO_LARGE = 5;
  public static final int ERROR_REENTRANT = 6;
  public static final int ERROR_BUSY = 7;
  public static final int ERROR_NOT_AVAILABLE = 8;
  public static final int ERROR_FAILED = 9;
  public static final int ERROR_OUT_OF_MEMORY = 10;

  public static final int TOUCH_BEGAN = 0;
  public static final int TOUCH_MOVED = 1;
  public static final int TOUCH_STATIONARY = 2;
  public static final int TOUCH_ENDED = 3;
  public static final int TOUCH_CANCELED = 4;

  /** A failed {@link #create}, with the result code and message. */
  public static final class VeltoException extends RuntimeException {
    private static final long serialVersionUID = 1L;
    public final int code;

    VeltoException(int code, String message) {
      super(resultName(code) + ": " + message);
      this.code = code;
    }
  }

  /** The module's configuration; the defaults are those of velto_config_default(). */
  public static final class Config {
    public int screenWidth = 1080;
    public int screenHeight = 1920;
    /** The preference store's file; "" or null: in memory. */
    public String preferencesPath = "";
    public double fixedStep = 0.02;
    public int maxStepsPerAdvance = 10;
    /** The tracker clock is the system's monotonic clock rather than the advanced time. */
    public boolean monotonicClock = false;
    public int queueCapacity = 1024;
    public long maxTextBytes = 16L << 20;
    public long maxQueuedBytes = 64L << 20;
  }

  /** velto_stats. */
  public static final class Stats {
    public long commandsQueued;
    public long commandsWaiting;
    public long landmarksDropped;
    public long commandsRefused;
    public long commandsDelivered;
    public long commandFailures;
    public long stepFailures;
    public long callbackFailures;
    public long steps;
    public long frames;
    public double time;
  }

  private final long id;

  private Velto(long id) {
    this.id = id;
  }

  /** Loads libvelto from java.library.path. */
  public static void loadLibrary() {
    System.loadLibrary("velto");
  }

  /** Creates the module; the host class is looked up through the caller's context class loader. */
  public static Velto create(Config config) {
    ClassLoader loader = Thread.currentThread().getContextClassLoader();
    return create(config, loader != null ? loader : Velto.class.getClassLoader());
  }

  /** Creates the module; the host class is looked up through {@code hostLoader}, once. */
  public static Velto create(Config config, ClassLoader hostLoader) {
    long[] out = new long[1];
    int r =
        nativeCreate(
            config.screenWidth,
            config.screenHeight,
            config.preferencesPath,
            config.fixedStep,
            config.maxStepsPerAdvance,
            config.monotonicClock ? 1 : 0,
            config.queueCapacity,
            config.maxTextBytes,
            config.maxQueuedBytes,
            hostLoader,
            out);
    if (r != OK) {
      throw new VeltoException(r, lastError());
    }
    return new Velto(out[0]);
  }

  /** The module id as the C API's slot and generation, packed. */
  public long id() {
    return id;
  }

  public boolean isValid() {
    return nativeIsValid(id);
  }

  /** velto_module_destroy. */
  public int destroy() {
    return nativeDestroy(id);
  }

  @Override
  public void close() {
    destroy();
  }

  /** velto_module_send: any thread. */
  public int send(String object, String command, String text) {
    return nativeSend(id, object, command, text);
  }

  /** velto_module_call. */
  public int call(String object, String command, String text) {
    return nativeCall(id, object, command, text);
  }

  public int advance(double seconds) {
    return nativeAdvance(id, seconds);
  }

  public int advanceRealtime() {
    return nativeAdvanceRealtime(id);
  }

  public int setScreenSize(int width, int height) {
    return nativeSetScreenSize(id, width, height);
  }

  /** The fingers down now: parallel arrays of equal length. */
  public int touch(int[] ids, int[] phases, float[] xs, float[] ys) {
    return nativeTouch(id, ids, phases, xs, ys);
  }

  /** Draws offscreen into {@code pixels}: width * height RGBA8, top row first. */
  public int renderRgba(byte[] pixels, int width, int height) {
    return nativeRenderRgba(id, pixels, width, height);
  }

  /** velto_module_get_stats; null when it fails (see {@link #lastError()}). */
  public Stats stats() {
    long[] v = new long[11];
    if (nativeStats(id, v) != OK) {
      return null;
    }
    Stats s = new Stats();
    s.commandsQueued = v[0];
    s.commandsWaiting = v[1];
    s.landmarksDropped = v[2];
    s.commandsRefused = v[3];
    s.commandsDelivered = v[4];
    s.commandFailures = v[5];
    s.stepFailures = v[6];
    s.callbackFailures = v[7];
    s.steps = v[8];
    s.frames = v[9];
    s.time = Double.longBitsToDouble(v[10]);
    return s;
  }

  /** The calling thread's most recent failure message; "" after a success. */
  public static native String lastError();

  public static native String resultName(int code);

  public static native String version();

  private static native int nativeCreate(
      int screenWidth,
      int screenHeight,
      String preferencesPath,
      double fixedStep,
      int maxStepsPerAdvance,
      int clock,
      int queueCapacity,
      long maxTextBytes,
      long maxQueuedBytes,
      ClassLoader hostLoader,
      long[] out);

  private static native int nativeDestroy(long id);

  private static native boolean nativeIsValid(long id);

  private static native int nativeSend(long id, String object, String command, String text);

  private static native int nativeCall(long id, String object, String command, String text);

  private static native int nativeAdvance(long id, double seconds);

  private static native int nativeAdvanceRealtime(long id);

  private static native int nativeSetScreenSize(long id, int width, int height);

  private static native int nativeTouch(long id, int[] ids, int[] phases, float[] xs, float[] ys);

  private static native int nativeRenderRgba(long id, byte[] pixels, int width, int height);

  private static native int nativeStats(long id, long[] out);
}
