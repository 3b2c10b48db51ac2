/*
 * velto: the C API. This header is the contract.
 *
 * A host embeds velto by creating one module, sending it host commands
 * (object name, command name, one text), advancing it in time, and receiving
 * its two host events. Everything here is plain C; nothing throws, nothing
 * aborts on bad input: every call returns a velto_result, and the calling
 * thread's velto_last_error() describes a failure.
 *
 * Handles. A module is named by a velto_module_id, a small value (not a
 * pointer). An id stays recognisable after its module is destroyed: calls
 * with it return VELTO_ERROR_INVALID_HANDLE, never touch freed memory. The
 * zeroed id is the null id; velto_module_is_valid tells whether an id names
 * the living module.
 *
 * One module per process. The module's settings and the face solver's memory
 * are process-wide, so a second velto_module_create while a module lives
 * returns VELTO_ERROR_MODULE_EXISTS. After velto_module_destroy a new module
 * may be created.
 *
 * Threads. velto_module_send may be called from any thread, concurrently,
 * and from inside velto's callbacks; it never blocks on the module's work.
 * Every other velto_module_* call is a "loop call": the module's thread (the
 * one that advances it) makes them, one at a time. A loop call made while
 * another thread is inside one returns VELTO_ERROR_BUSY (it does not wait);
 * a loop call made from inside a velto callback returns
 * VELTO_ERROR_REENTRANT (except where noted), so no callback can deadlock the
 * module or destroy it under its own feet.
 *
 * Callbacks (events, log lines) run on the thread that caused them, which is
 * the module's thread for events. A callback must not unwind into velto; if
 * a C++ callback throws anyway, velto catches the exception, counts it and
 * goes on.
 *
 * Strings are UTF-8 and NUL-terminated. A null pointer where a string is
 * expected, or bytes that are not UTF-8, return VELTO_ERROR_INVALID_ARGUMENT.
 * Strings velto hands out are valid only during the callback, or until the
 * calling thread's next velto call.
 */
#ifndef VELTO_VELTO_H
#define VELTO_VELTO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VELTO_API
#else
#define VELTO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum velto_result {
  VELTO_OK = 0,
  /* A null pointer, a non-UTF-8 string, a number out of range, or a
     configuration not made by velto_config_default. */
  VELTO_ERROR_INVALID_ARGUMENT = 1,
  /* The id is null, or names a module that was destroyed. */
  VELTO_ERROR_INVALID_HANDLE = 2,
  /* A module already lives in this process. */
  VELTO_ERROR_MODULE_EXISTS = 3,
  /* The command queue is full of commands the queue policy keeps; the
     command was not queued. Try again after the module has advanced. */
  VELTO_ERROR_QUEUE_FULL = 4,
  /* The text is longer than the configuration's max_text_bytes. */
  VELTO_ERROR_TOO_LARGE = 5,
  /* A loop call from inside one of velto's callbacks. */
  VELTO_ERROR_REENTRANT = 6,
  /* Another thread is inside a loop call of this module. */
  VELTO_ERROR_BUSY = 7,
  /* This build of velto lacks the feature (no renderer, no touch input). */
  VELTO_ERROR_NOT_AVAILABLE = 8,
  /* The module failed; velto_last_error() says why. */
  VELTO_ERROR_FAILED = 9,
  VELTO_ERROR_OUT_OF_MEMORY = 10
} velto_result;

/* The enumerator's name without the prefix ("OK", "QUEUE_FULL", ...);
   "UNKNOWN" for a value that is none of them. Never null. */
VELTO_API const char* velto_result_name(velto_result result);

/* The message of the calling thread's most recent velto call: "" when it
   succeeded. Valid until the thread's next velto call. Never null. */
VELTO_API const char* velto_last_error(void);

/* The library's version, "MAJOR.MINOR.PATCH". */
VELTO_API const char* velto_version(void);

/* ---- configuration ---------------------------------------------------- */

typedef enum velto_log_level { VELTO_LOG_INFO = 0, VELTO_LOG_ERROR = 1 } velto_log_level;

/* One log line, without its newline; `line` holds `length` bytes plus a NUL.
   Called on any thread that logs (under velto's log lock: log calls are
   serialised). Loop calls from here return VELTO_ERROR_REENTRANT;
   velto_module_send works. */
typedef void (*velto_log_fn)(velto_log_level level, const char* line, size_t length,
                             void* user_data);

typedef enum velto_clock {
  /* The tracker clock moves with the time the host advances the module by:
     runs repeat exactly. */
  VELTO_CLOCK_VIRTUAL = 0,
  /* The tracker clock is the system's monotonic clock. */
  VELTO_CLOCK_MONOTONIC = 1
} velto_clock;

/* The One Euro filter's parameters for one landmark channel. */
typedef struct velto_one_euro {
  double min_cutoff;        /* Hz */
  double beta;              /* speed coefficient */
  double derivative_cutoff; /* Hz */
} velto_one_euro;

typedef struct velto_config {
  /* Screen size in pixels, each side in [1, 16384]. Default 1080 x 1920. */
  int32_t screen_width;
  int32_t screen_height;
  /* The preference store's SQLite file (created with its folders when
     missing). Null or "" (the default): a store in memory, gone with the
     module. */
  const char* preferences_path;
  /* Fixed simulation step in seconds, in [0.0001, 1]. Default 0.02. */
  double fixed_step;
  /* Most fixed steps one advance runs, in [1, 1000]; a longer backlog is
     dropped. Default 10. */
  int32_t max_steps_per_advance;
  int32_t clock; /* a velto_clock; default VELTO_CLOCK_VIRTUAL */
  /* Commands waiting for the module, in [1, 1048576]. Default 1024. */
  uint32_t queue_capacity;
  /* Longest text of one command, in bytes, at least 1. Default 16 MiB. */
  size_t max_text_bytes;
  /* All waiting texts together, in bytes, at least max_text_bytes.
     Default 64 MiB. The queue keeps its commands' buffers from one advance
     to the next, so that a warm queue allocates nothing; when those it keeps
     pass this size, it lets go of each larger than max_queued_bytes /
     queue_capacity. */
  size_t max_queued_bytes;
  /* Where log lines go; null (the default): standard error. */
  velto_log_fn log;
  void* log_user_data;
  /* 1 (the default): an avatar's spring bones and node constraints move
     (hair swings behind the head); 0: they hold their rest pose. */
  int32_t secondary_motion;
  /* Motion quality, every option off by default (0); each 0 or 1. Off, the
     motion is exactly what it is without them. Values out of their ranges
     are refused at creation, also while their option is off.
     landmark_filter: the One Euro filter on every landmark coordinate, with
     its parameters per channel (face, pose world points, hands): minimum
     cutoff in Hz, in [0.001, 1000]; speed coefficient (beta), in [0, 1000];
     derivative cutoff in Hz, in [0.001, 1000]. Defaults: face 0.3, 120, 1;
     pose 1.5, 10, 1; hands 0.5, 60, 1. */
  int32_t landmark_filter;
  velto_one_euro face_filter;
  velto_one_euro pose_filter;
  velto_one_euro hand_filter;
  /* reject_jumps: a point moving faster than its channel's bound since the
     channel's previous message keeps its previous position for one message.
     Bounds in (0, 1e6], in the message's units per second: image units for
     face and hands (defaults 0.75 and 1.0), metres for pose (3.0). */
  int32_t reject_jumps;
  double face_max_speed;
  double pose_max_speed;
  double hand_max_speed;
  /* loss_easing: once a channel has had no message for loss_timeout
     seconds (in [0.05, 60], default 1), what it drives eases to the rest
     pose over loss_ease_seconds (in [0, 60], default 1); when messages
     return, rotations catch up at no more than resume_speed degrees per
     second (in [1, 100000], default 90). */
  int32_t loss_easing;
  double loss_timeout;
  double loss_ease_seconds;
  double resume_speed;
  /* Set by velto_config_default; a configuration made otherwise is refused. */
  int32_t internal_cookie;
} velto_config;

/* The defaults above. Start every configuration from this. */
VELTO_API velto_config velto_config_default(void);

/* ---- the module ------------------------------------------------------- */

typedef struct velto_module_id {
  uint32_t slot;
  uint32_t generation;
} velto_module_id;

/* Creates the process's module: its scene, its controller and its
   preference store. A loop call; the calling thread becomes the module's
   thread. Errors: INVALID_ARGUMENT (null pointer, value out of range),
   MODULE_EXISTS, FAILED (e.g. the preference file cannot be opened). On
   failure *out is the null id. */
VELTO_API velto_result velto_module_create(const velto_config* config, velto_module_id* out);

/* Destroys the module; the id and every copy of it become invalid. Commands
   still queued are discarded. The log goes back to standard error. A loop
   call. */
VELTO_API velto_result velto_module_destroy(velto_module_id module);

/* Whether `module` names the living module. Any thread, any time. */
VELTO_API bool velto_module_is_valid(velto_module_id module);

/* Queues a host command for the module's thread. Any thread, concurrently,
   inside callbacks; never blocks on the module's work. Commands are
   delivered one at a time, in the order their send calls returned, at the
   start of the next advance (before its fixed steps). `object` is the scene
   object addressed ("MainController" for every command of the module).
   A command's own failure (unknown name, bad JSON) is not an error here: it
   is logged when delivered, and the next commands run as usual.

   Queue policy. The queue holds at most queue_capacity commands and
   max_queued_bytes of text. Landmark messages (ReceiveFaceLandmark,
   ReceivePoseLandmark, ReceiveLeftHandLandmark, ReceiveRightHandLandmark
   to "MainController") go stale: when a command does not fit, the oldest
   queued landmark message of the same command, else the oldest of any
   landmark command, is dropped to make room, and counted in
   velto_stats.landmarks_dropped. Every other command (LoadVrm,
   SetBackground, AddImage, ...) is never dropped: when no landmark message
   is left to drop, the new command is refused with VELTO_ERROR_QUEUE_FULL
   (a refused landmark message counts as dropped too).

   Of the landmark messages an advance finds queued, only the newest of each
   landmark command is delivered, at its own place among the other commands;
   the older ones count in velto_stats.landmarks_dropped as well. Only the
   newest can reach the avatar, and a host that sends faster than it
   advances keeps its frame rate. Nothing is reordered: a command is never
   delivered after a landmark message sent after it. To have every message
   solved, deliver them with velto_module_call.

   A warm queue allocates nothing: sending copies the strings into buffers
   kept from one advance to the next.

   Errors: INVALID_HANDLE, INVALID_ARGUMENT (null or non-UTF-8 string),
   TOO_LARGE, QUEUE_FULL. */
VELTO_API velto_result velto_module_send(velto_module_id module, const char* object,
                                         const char* command, const char* text);

/* Delivers a host command now, on the module's thread, bypassing the queue
   (between steps, as the queue would). Returns VELTO_ERROR_FAILED with the
   command's failure message when the command fails; it is not logged. A
   landmark command allocates nothing once the module is warm. A loop call. */
VELTO_API velto_result velto_module_call(velto_module_id module, const char* object,
                                         const char* command, const char* text);

/* Advances the module by `seconds` (finite, in [0, 3600]): delivers the
   queued commands, runs the fixed steps that became due, then the per-frame
   work. A loop call. Failures inside commands and steps are logged, not
   returned. */
VELTO_API velto_result velto_module_advance(velto_module_id module, double seconds);

/* Advances the module by the real time since the previous advance (0 on the
   first), as measured by the monotonic clock. A loop call. */
VELTO_API velto_result velto_module_advance_realtime(velto_module_id module);

/* Sets the screen size in pixels (each side in [1, 16384]). A loop call. */
VELTO_API velto_result velto_module_set_screen_size(velto_module_id module, int32_t width,
                                                    int32_t height);

/* ---- touch input ------------------------------------------------------ */

typedef enum velto_touch_phase {
  VELTO_TOUCH_BEGAN = 0,
  VELTO_TOUCH_MOVED = 1,
  VELTO_TOUCH_STATIONARY = 2,
  VELTO_TOUCH_ENDED = 3,
  VELTO_TOUCH_CANCELED = 4
} velto_touch_phase;

typedef struct velto_touch {
  int32_t id;    /* the finger, stable from BEGAN to ENDED */
  int32_t phase; /* a velto_touch_phase */
  float x, y;    /* pixels, origin at the bottom-left corner */
} velto_touch;

/* The fingers down now (at most 10, each id once), replacing the previous
   snapshot; seen by the next advance's steps and UI. A finger not mentioned
   again rests where it was; ENDED and CANCELED touches go after that
   advance. Coordinates must be finite (they are clamped to +-1e6). A loop
   call. Errors: INVALID_ARGUMENT. */
VELTO_API velto_result velto_module_touch(velto_module_id module, const velto_touch* touches,
                                          size_t count);

/* ---- rendering -------------------------------------------------------- */

/* Both render calls draw the scene through the main camera between the UI's
   pictures (background behind, stickers in front), which are laid out in
   screen pixels: render at the screen size (velto_module_set_screen_size).

   Draws the last evaluated pose into the framebuffer bound in the calling
   thread's current OpenGL ES 3 context, `width` x `height` pixels. The first
   call builds velto's GL objects in that context: keep using the same
   context, and destroy the module with it current (otherwise the objects are
   left to die with the context). A loop call. Errors: INVALID_ARGUMENT (no
   context current), NOT_AVAILABLE in a build without the renderer. */
VELTO_API velto_result velto_module_render_gl(velto_module_id module, int32_t width,
                                              int32_t height);

/* Draws offscreen into `pixels`: `height` rows of `stride` bytes (at least
   4 * width), top row first, RGBA8; each side at most 8192. Uses velto's own
   EGL context (no window, no GPU needed), which it leaves current on the
   calling thread: a host drawing with its own context makes that current
   again. A loop call. Errors: FAILED (no EGL / OpenGL ES 3 here),
   NOT_AVAILABLE in a build without the renderer. */
VELTO_API velto_result velto_module_render_rgba(velto_module_id module, uint8_t* pixels,
                                                int32_t width, int32_t height, size_t stride);

/* ---- host events ------------------------------------------------------ */

typedef enum velto_event_kind {
  /* The module is up: sent on the first fixed step, once. */
  VELTO_EVENT_MODULE_LOADED = 1,
  /* A LoadVrm finished: status 1 "success", 0 "failed, <reason>",
     -1 "failed, No file existing". */
  VELTO_EVENT_AVATAR_LOADED = 2
} velto_event_kind;

typedef struct velto_event {
  velto_event_kind kind;
  int32_t status;     /* AVATAR_LOADED only; 0 otherwise */
  const char* text;   /* AVATAR_LOADED: the description; "" otherwise; never null */
  size_t text_length; /* bytes, without the NUL */
} velto_event;

/* Called on the module's thread during velto_module_advance. */
typedef void (*velto_event_fn)(const velto_event* event, void* user_data);

/* Sets (or, with null, clears) the event callback. A loop call, which may
   also be made from inside the event callback itself. */
VELTO_API velto_result velto_module_set_event_callback(velto_module_id module, velto_event_fn fn,
                                                       void* user_data);

/* ---- statistics ------------------------------------------------------- */

typedef struct velto_stats {
  uint64_t commands_queued;    /* accepted by velto_module_send */
  uint64_t commands_waiting;   /* queued and not delivered yet */
  /* stale landmark messages dropped: to make room, refused, or passed over
     for a newer one of the same command in the advance that took them */
  uint64_t landmarks_dropped;
  uint64_t commands_refused;   /* sends that returned an error */
  uint64_t commands_delivered; /* handed to the module (queue or call) */
  uint64_t command_failures;   /* delivered commands that failed */
  uint64_t step_failures;      /* failures inside fixed steps */
  uint64_t callback_failures;  /* callbacks that threw */
  int64_t steps;               /* fixed steps run */
  int64_t frames;              /* advances */
  double time;                 /* seconds advanced in all */
} velto_stats;

/* A loop call, which may also be made from inside a callback on the
   module's thread. */
VELTO_API velto_result velto_module_get_stats(velto_module_id module, velto_stats* out);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_VELTO_H */
