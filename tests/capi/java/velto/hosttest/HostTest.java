package velto.hosttest;

import com.quenrik.mobile.sdk.studio.virtual.VirtualHelper;
import dev.velto.Velto;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;

/**
 * A Java host of velto: loads libvelto, creates a module, sends a session's commands from a second
 * thread while the main thread steps it at 50 Hz, and checks what reaches the host class.
 *
 * <p>Arguments: SESSION.jsonl [real-avatar|no-avatar] [expect-motion|no-motion-yet]. Exits 0
 * when every check passed.
 */
public final class HostTest {
  private static int failures;

  private static void check(boolean ok, String what) {
    System.out.println((ok ? "ok: " : "FAIL: ") + what);
    if (!ok) {
      ++failures;
    }
  }

  /** One session line. */
  static final class Entry {
    double t;
    String object = "MainController";
    String command;
    String arg = "";
  }

  /** Reads the flat JSON objects of a session file: string and number values only. */
  static List<Entry> readSession(String path) throws IOException {
    List<Entry> out = new ArrayList<>();
    for (String line : Files.readAllLines(Paths.get(path), StandardCharsets.UTF_8)) {
      // Touch and screen lines are a player's business, not a host's.
      if (line.isBlank() || !line.contains("\"command\"")) {
        continue;
      }
      Entry e = new Entry();
      int[] at = {line.indexOf('{') + 1};
      while (true) {
        skipSpace(line, at);
        if (line.charAt(at[0]) == '}') {
          break;
        }
        String key = readString(line, at);
        skipSpace(line, at);
        at[0]++; // ':'
        skipSpace(line, at);
        String value;
        if (line.charAt(at[0]) == '"') {
          value = readString(line, at);
        } else {
          int start = at[0];
          while ("-+.eE0123456789".indexOf(line.charAt(at[0])) >= 0) {
            at[0]++;
          }
          value = line.substring(start, at[0]);
        }
        switch (key) {
          case "t":
            e.t = Double.parseDouble(value);
            break;
          case "object":
            e.object = value;
            break;
          case "command":
            e.command = value;
            break;
          case "arg":
            e.arg = value;
            break;
          default:
            break;
        }
        skipSpace(line, at);
        if (line.charAt(at[0]) == ',') {
          at[0]++;
        }
      }
      if (e.command != null) {
        out.add(e);
      }
    }
    return out;
  }

  private static void skipSpace(String s, int[] at) {
    while (Character.isWhitespace(s.charAt(at[0]))) {
      at[0]++;
    }
  }

  private static String readString(String s, int[] at) {
    StringBuilder b = new StringBuilder();
    at[0]++; // opening quote
    while (true) {
      char c = s.charAt(at[0]++);
      if (c == '"') {
        return b.toString();
      }
      if (c != '\\') {
        b.append(c);
        continue;
      }
      char k = s.charAt(at[0]++);
      switch (k) {
        case 'n':
          b.append('\n');
          break;
        case 't':
          b.append('\t');
          break;
        case 'r':
          b.append('\r');
          break;
        case 'b':
          b.append('\b');
          break;
        case 'f':
          b.append('\f');
          break;
        case 'u':
          b.append((char) Integer.parseInt(s.substring(at[0], at[0] + 4), 16));
          at[0] += 4;
          break;
        default:
          b.append(k);
      }
    }
  }

  private static boolean isLandmark(Entry e) {
    return e.object.equals("MainController")
        && e.command.startsWith("Receive")
        && e.command.endsWith("Landmark");
  }

  private static List<VirtualHelper.Call> callsOf(String method) {
    List<VirtualHelper.Call> out = new ArrayList<>();
    for (VirtualHelper.Call c : VirtualHelper.recorded()) {
      if (c.method.equals(method)) {
        out.add(c);
      }
    }
    return out;
  }

  public static void main(String[] args) throws Exception {
    Velto.loadLibrary();
    final List<Entry> session = readSession(args[0]);
    final boolean realAvatar = args.length > 1 && args[1].equals("real-avatar");
    final boolean expectMotion = args.length > 2 && args[2].equals("expect-motion");
    check(!session.isEmpty(), "the session has " + session.size() + " commands");

    Velto.Config config = new Velto.Config();
    config.queueCapacity = 64; // small, so that the policy is exercised
    final Velto velto = Velto.create(config, HostTest.class.getClassLoader());
    check(velto.isValid(), "the module lives (velto " + Velto.version() + ")");
    try {
      Velto.create(config);
      check(false, "a second module is refused");
    } catch (Velto.VeltoException e) {
      check(e.code == Velto.ERROR_MODULE_EXISTS, "a second module is refused: " + e.getMessage());
    }

    final int probe = velto.call("MainController", "LoadVrm", "/nonexistent/velto-probe.vrm");
    final boolean hasLoadVrm =
        !(probe == Velto.ERROR_FAILED && Velto.lastError().contains("not available in this build"));

    final AtomicInteger accepted = new AtomicInteger();
    final AtomicInteger landmarksRefused = new AtomicInteger();
    final AtomicReference<String> senderFailure = new AtomicReference<>();
    Thread sender =
        new Thread(
            () -> {
              long start = System.nanoTime();
              int index = 0;
              for (Entry e : session) {
                long wait = start + (long) (e.t * 1e9) - System.nanoTime();
                if (wait > 0) {
                  try {
                    Thread.sleep(wait / 1_000_000, (int) (wait % 1_000_000));
                  } catch (InterruptedException ie) {
                    return;
                  }
                }
                if (index++ == session.size() / 2) {
                  // Bad commands mid-stream; the next ones must not notice.
                  sendKept(velto, "MainController", "NoSuchCommand", "x", accepted, senderFailure);
                  sendKept(velto, "MainController", "LoadVrm", "/nonexistent/after-bad.vrm",
                      accepted, senderFailure);
                }
                if (isLandmark(e)) {
                  int r = velto.send(e.object, e.command, e.arg);
                  if (r == Velto.OK) {
                    accepted.incrementAndGet();
                  } else if (r == Velto.ERROR_QUEUE_FULL) {
                    landmarksRefused.incrementAndGet();
                  } else {
                    senderFailure.set(e.command + ": " + Velto.resultName(r) + " " + Velto.lastError());
                  }
                } else {
                  sendKept(velto, e.object, e.command, e.arg, accepted, senderFailure);
                }
              }
              // A bad landmark message last, so that no newer face message
              // in its advance passes it over before it can fail.
              sendKept(velto, "MainController", "ReceiveFaceLandmark", "{not json", accepted,
                  senderFailure);
            },
            "velto-host-sender");
    sender.start();

    // Offscreen frames: an early one with the avatar up, and the last one.
    byte[] pixels = new byte[96 * 160 * 4];
    byte[] early = null;
    int renderResult = -1;
    int frames = 0;
    int failedAdvances = 0;
    while (sender.isAlive()) {
      if (velto.advance(0.02) != Velto.OK) {
        ++failedAdvances;
      }
      ++frames;
      renderResult = velto.renderRgba(pixels, 96, 160);
      if (frames == 15 && renderResult == Velto.OK) {
        early = pixels.clone();
      }
      Thread.sleep(20);
    }
    sender.join();
    check(failedAdvances == 0, "the main thread stepped the module " + frames + " times at 50 Hz");
    for (int i = 0; i < 5; ++i) {
      velto.advance(0.02);
    }
    check(senderFailure.get() == null, "every send returned OK or QUEUE_FULL: " + senderFailure.get());

    Velto.Stats s = velto.stats();
    check(s.commandsWaiting == 0, "nothing is left waiting");
    check(s.commandsQueued == accepted.get(), "the module counted every accepted command");
    // Delivered: what was queued and not dropped as stale, plus the direct probe call.
    check(
        s.commandsDelivered == s.commandsQueued - (s.landmarksDropped - landmarksRefused.get()) + 1,
        "every kept command was delivered (" + s.commandsDelivered + " delivered, "
            + s.landmarksDropped + " stale landmark messages dropped)");
    // With the landmark commands and LoadVrm built, only the two bad commands fail.
    check(hasLoadVrm ? s.commandFailures == 2 : s.commandFailures >= 2,
        "the bad commands failed (" + s.commandFailures + " failures)");
    check(s.stepFailures == 0, "no step failed");

    List<VirtualHelper.Call> loaded = callsOf("onVeltoLoaded");
    check(loaded.size() == 1, "onVeltoLoaded() reached the host class once");
    List<VirtualHelper.Call> vrm = callsOf("onVRMLoaded");
    if (hasLoadVrm) {
      check(vrm.size() == 3, "three onVRMLoaded events (probe, session, after the bad commands)");
      if (vrm.size() == 3) {
        check(vrm.get(0).status == -1 && "failed, No file existing".equals(vrm.get(0).desc),
            "the probe's event: -1, \"failed, No file existing\"");
        check(vrm.get(1).status == (realAvatar ? 1 : -1),
            "the session's avatar: " + vrm.get(1).status + " " + vrm.get(1).desc);
        check(vrm.get(2).status == -1 && "failed, No file existing".equals(vrm.get(2).desc),
            "the load after the bad commands ran normally");
        check(vrm.get(0).instance != vrm.get(1).instance, "a new host instance per event");
      }
    } else {
      System.out.println("left: LoadVrm is not in this build; the avatar-loaded events are not checked");
      check(vrm.isEmpty(), "no avatar-loaded event without LoadVrm");
    }
    if (renderResult == Velto.ERROR_NOT_AVAILABLE) {
      System.out.println("left: no renderer in this build; the avatar's motion is not checked");
    } else {
      check(renderResult == Velto.OK, "offscreen frames render: " + Velto.resultName(renderResult));
      if (early != null && realAvatar) {
        // The camera and the background stay put, so changed pixels are the avatar moving.
        int changed = 0;
        for (int i = 0; i < pixels.length; i += 4) {
          if (Math.abs(pixels[i] - early[i]) + Math.abs(pixels[i + 1] - early[i + 1]) > 24) {
            ++changed;
          }
        }
        int drawn = 0;
        for (int i = 0; i < pixels.length; i += 4) {
          if (pixels[i] != pixels[0] || pixels[i + 1] != pixels[1] || pixels[i + 2] != pixels[2]) {
            ++drawn;
          }
        }
        check(drawn > 100, "the avatar is in the frame (" + drawn + " pixels not background)");
        if (expectMotion) {
          check(changed > 20, "the avatar moved between the frames (" + changed + " pixels changed)");
        } else {
          System.out.println("left: the animation passes are not in this build; the avatar stands"
              + " still (" + changed + " pixels changed)");
        }
      }
    }

    check(velto.destroy() == Velto.OK, "destroy");
    check(!velto.isValid(), "the id is stale after destroy");
    check(velto.send("MainController", "X", "") == Velto.ERROR_INVALID_HANDLE,
        "send after destroy: INVALID_HANDLE (" + Velto.lastError() + ")");
    check(velto.advance(0.02) == Velto.ERROR_INVALID_HANDLE, "advance after destroy: INVALID_HANDLE");

    Velto again = Velto.create(new Velto.Config());
    check(again.send(null, "X", "") == Velto.ERROR_INVALID_ARGUMENT, "a null Java string is refused");
    check(again.send("MainController", "X\u0000Y", "") == Velto.ERROR_INVALID_ARGUMENT,
        "a Java string with NUL is refused: " + Velto.lastError());
    check(again.send("MainController", "X", "\ud800 lone surrogate") == Velto.OK,
        "a lone surrogate is replaced, not refused");
    check(again.touch(new int[1], new int[2], new float[1], new float[1])
        == Velto.ERROR_INVALID_ARGUMENT, "touch arrays of different lengths are refused");
    check(again.destroy() == Velto.OK, "a second module after the first was destroyed");

    System.out.println(failures == 0 ? "PASSED" : failures + " checks failed");
    System.exit(failures == 0 ? 0 : 1);
  }

  private static void sendKept(Velto velto, String object, String command, String text,
      AtomicInteger accepted, AtomicReference<String> failure) {
    int r;
    while ((r = velto.send(object, command, text)) == Velto.ERROR_QUEUE_FULL) {
      Thread.onSpinWait();
    }
    if (r == Velto.OK) {
      accepted.incrementAndGet();
    } else {
      failure.set(command + ": " + Velto.resultName(r) + " " + Velto.lastError());
    }
  }
}
