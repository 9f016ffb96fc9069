/*
 * livescan_ex.h - the extended capture interface: several readers at once,
 * hot-plug, live preview with quality, auto-capture, deadlines and
 * cancellation.
 *
 * Exported by the capture library beside the 24 LIVESCAN_ functions of
 * livescan.h (livescan.dll at ordinals 25 to 49, liblivescan.so.1), under
 * the same calling convention: stdcall in the 32-bit DLL, the one x64
 * convention in the 64-bit DLL, the platform's C convention elsewhere.
 * Every parameter is an int (32 bits) or a pointer; every structure holds
 * ints and char arrays only, so MSVC, MinGW-w64 and every other compiler
 * lay it out alike at both widths.
 *
 * Readers. A reader is one capture device of the maker, in either form (a
 * mass-storage device, reached directly or through the proxy service, or a
 * HID device), found by the same rules as LIVESCAN_Init. Each has a stable
 * identifier (LSX_ReaderInfo.id), and each reader opened here is a session
 * of its own: its own device link, settings, buffers and preview stream.
 * Several may be open at once. A reader held by the fixed interface's
 * session (LIVESCAN_Init) cannot be opened here (LSX_ERR_IN_USE), and
 * LIVESCAN_Init passes over every reader opened here and takes the next
 * one, or answers -4 when there is none. Nothing else of the 24 functions
 * changes.
 *
 * Handles (LSX_Reader, LSX_Cancel, LSX_Watch) are opaque values, never
 * addresses: the library checks every one it is given. A null handle, or one
 * of another kind, is LSX_ERR_ARGUMENT; a handle once closed stays
 * LSX_ERR_CLOSED for the life of the process (handles are never reused, so
 * a stale one never names another reader). Every function may be called
 * from any thread, also on the same handle at once.
 *
 * Deadlines. Every call that may wait takes `deadlineMs`: how long it may
 * take, in milliseconds from the call. 0 means do not wait: the call answers
 * only from what the reader already holds (the latest frame of its preview
 * stream) and answers LSX_ERR_TIMEOUT where it would need the device.
 * LSX_WAIT_LONGEST, or any value above LSX_MAX_WAIT_MS, waits as long as
 * the device's own limits allow (LSX_MAX_WAIT_MS: a mass-storage command's
 * one-hour limit and the library's 5 s margin); any other negative value is
 * LSX_ERR_ARGUMENT. A call never outlasts its deadline by more than about
 * 100 ms.
 *
 * Cancellation. Every such call also takes an optional cancel handle (null
 * for none). LSX_RaiseCancel, from any thread, ends every call given that
 * handle within 100 ms with LSX_ERR_CANCELLED, on both forms, also in the
 * middle of a device command; calls given it later end at once until
 * LSX_ResetCancel. A command abandoned this way (or by its deadline) leaves
 * the reader's link to be opened afresh before its next command, which the
 * library does by itself. One handle may serve any number of calls.
 *
 * Threads. The library starts threads only for this interface: two for
 * each running preview stream (one reads and judges the frames, one hands
 * them to the host's callback) and one hot-plug watcher while any watch is
 * registered. Callbacks run on those threads and must not assume any other.
 * A callback may call any function of this interface. One that would have
 * to wait for the very callback it is called from (LSX_StopPreview,
 * LSX_StopWatching) does its part without waiting and says so with
 * LSX_ERR_REENTRANT unless it was given deadline 0.
 *
 * Images are 256 x 360 pixels, one byte of grey per pixel (0 black, 255
 * white), 500 ppi, row 0 at the top: the pixels LIVESCAN_GetFPBmpData
 * stores behind its header, top row first, with the reader's brightness and
 * contrast applied (not the raw-data tone map of LIVESCAN_GetFPRawData).
 *
 * What each form can do: a mass-storage reader delivers a frame in about
 * 2 ms on a high-speed bus, so its preview runs at tens of frames a second;
 * it has no finger sensor, so whether a finger lies on it is judged from the
 * image (foreground area and contrast). A HID reader needs about 1.44 s a
 * frame on a full-speed bus (its preview shows a frame that often, and says
 * so in frameIntervalMs) and answers the finger question itself.
 */
#ifndef LIVESCAN_EX_H
#define LIVESCAN_EX_H

#if defined(_WIN32) && !defined(_WIN64)
#define LSX_API __stdcall
#else
#define LSX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ------------------------------------------------------------ */

#define LSX_OK              0
#define LSX_ERR_ARGUMENT    (-1)  /* a null or wrong argument, a handle of another kind */
#define LSX_ERR_MEMORY      (-2)  /* no memory could be had */
#define LSX_ERR_NOT_FOUND   (-3)  /* no present reader has that identifier (or none is free) */
#define LSX_ERR_IN_USE      (-4)  /* held by the fixed interface's session or by another handle */
#define LSX_ERR_REMOVED     (-5)  /* the reader was unplugged; close it, open it again when it is back */
#define LSX_ERR_TIMEOUT     (-6)  /* the deadline came first */
#define LSX_ERR_CANCELLED   (-7)  /* the call's cancel handle was raised */
#define LSX_ERR_BUSY        (-8)  /* the reader was busy for the whole deadline; a stream already runs */
#define LSX_ERR_DEVICE      (-9)  /* the device failed, or answered what it may not */
#define LSX_ERR_UNSUPPORTED (-10) /* the reader's form cannot do this */
#define LSX_ERR_CLOSED      (-11) /* the handle was closed */
#define LSX_ERR_REENTRANT   (-12) /* a stop, from its own callback, that was asked to wait for it */

/* ---- Sizes and values ----------------------------------------------------- */

#define LSX_VERSION           1
#define LSX_IMAGE_WIDTH       256
#define LSX_IMAGE_HEIGHT      360
#define LSX_IMAGE_BYTES       92160
#define LSX_SERIAL_BYTES      64 /* the device's information block */
#define LSX_DESCRIPTION_BYTES 77 /* LIVESCAN_GetDesc's form */
#define LSX_ID_BYTES          64
#define LSX_MODEL_BYTES       32

#define LSX_WAIT_LONGEST (-1)
#define LSX_MAX_WAIT_MS  3605000

#define LSX_LANGUAGE_ENGLISH 0
#define LSX_LANGUAGE_OWN     1 /* the interface's own language, Chinese, in UTF-8 */

#define LSX_FORM_STORAGE 1 /* mass storage, directly or through the proxy service */
#define LSX_FORM_HID     2

#define LSX_STATE_FREE   0 /* present and not held: LSX_OpenReader may open it */
#define LSX_STATE_OPEN   1 /* held by a handle of this interface in this process */
#define LSX_STATE_IN_USE 2 /* held by the fixed interface's session (LIVESCAN_Init) */

/* Feedback bits: the image library's LSI_QUALITY_ flags (livescan_image.h). */
#define LSX_FEEDBACK_NO_FINGER 0x01 /* no finger, or contrast too low */
#define LSX_FEEDBACK_TOO_SMALL 0x02 /* finger too small or off the sensor */
#define LSX_FEEDBACK_TOO_DRY   0x04
#define LSX_FEEDBACK_TOO_WET   0x08 /* too wet or smudged */
#define LSX_FEEDBACK_TOO_LIGHT 0x10 /* pressed too lightly */
#define LSX_FEEDBACK_MOVED     0x20 /* the finger moved during the capture */

#define LSX_QUALITY_NONE (-1) /* the frame was not judged */

#define LSX_FINGER_UNKNOWN (-1)
#define LSX_FINGER_ABSENT  0
#define LSX_FINGER_PRESENT 1

/* Why LSX_Capture or LSX_AutoCapture returned its frame. */
#define LSX_REASON_CAPTURED 1 /* LSX_Capture: the frame asked for */
#define LSX_REASON_QUALITY  2 /* LSX_AutoCapture: the score was reached on enough frames in a row */
#define LSX_REASON_DEADLINE 3 /* LSX_AutoCapture: the deadline came; the best frame seen */

/* What a preview callback returns. */
#define LSX_CONTINUE 0
#define LSX_STOP     1

/* Hot-plug events. */
#define LSX_EVENT_ARRIVED 1
#define LSX_EVENT_REMOVED 2

/* LSX_GetDescription's forms. */
#define LSX_DESCRIPTION_FIXED 0 /* the 77 bytes of LIVESCAN_GetDesc: 0x10, then UTF-16LE */
#define LSX_DESCRIPTION_UTF8  1 /* the same text in UTF-8, zero-terminated */

/* ---- Handles and records -------------------------------------------------- */

typedef struct LSX_ReaderHandle* LSX_Reader;
typedef struct LSX_CancelHandle* LSX_Cancel;
typedef struct LSX_WatchHandle* LSX_Watch;

/* One reader, 128 bytes. Texts are zero-terminated UTF-8 (ASCII in
 * practice). */
typedef struct LSX_ReaderInfo {
    /* The serial text of its information block (as LIVESCAN_GetDesc shows
     * it), followed, where the system reports the serial number of the USB
     * device and it differs, by '/' and that number; the device's node when
     * neither is known. A simulated reader's carries its whole seed. */
    char id[LSX_ID_BYTES];
    /* The model its information block names (its first bytes), else the
     * sensor's ("256x360", "FPC1011C", "400x302"). */
    char model[LSX_MODEL_BYTES];
    int form;         /* LSX_FORM_ */
    int viaProxy;     /* 1: a mass-storage reader reached through the proxy service */
    int sensorWidth;  /* the raw frame the sensor delivers, before the library */
    int sensorHeight; /* fits it to 256 x 360 at 500 ppi */
    int sensorPpi;
    int state;           /* LSX_STATE_ */
    int frameIntervalMs; /* the shortest time a frame takes on the form's bus: 2 on a high-speed
                            mass-storage bus, about 1442 on a full-speed HID one */
    int fingerQuery;     /* 1: the device answers whether a finger lies on it (HID); 0: judged
                            from the image */
} LSX_ReaderInfo;

/* What came with a frame, 48 bytes. */
typedef struct LSX_FrameInfo {
    int number;      /* frames the reader has read since it was opened, this one included */
    int timeMs;      /* when its last byte arrived, in ms since the reader was opened */
    int quality;     /* 0 .. 100, higher means a likelier match; LSX_QUALITY_NONE */
    int feedback;    /* LSX_FEEDBACK_ bits; 0 when the frame was not judged or nothing is amiss */
    int foreground;  /* pixels of the image the finger's ridges cover */
    int finger;      /* LSX_FINGER_ */
    int dropped;     /* preview: frames read that the host's callback did not take, since the
                        stream began */
    int reason;      /* LSX_REASON_; 0 for preview frames */
    int consecutive; /* LSX_AutoCapture: frames in a row at the score when it returned */
    int judged;      /* LSX_AutoCapture: frames it judged */
    int fromStream;  /* 1: taken from the reader's preview stream */
    int reserved;    /* 0 */
} LSX_FrameInfo;

/* A preview frame for the host, on the stream's delivery thread. `image`
 * (LSX_IMAGE_BYTES) and `frame` are valid until the callback returns.
 * Return LSX_CONTINUE for more, LSX_STOP to end the stream. */
typedef int(LSX_API* LSX_PreviewCallback)(void* context, const LSX_FrameInfo* frame, const unsigned char* image);

/* A reader arrived or was removed (LSX_EVENT_), on the watcher's thread.
 * For an arrival `reader` is as LSX_ListReaders gives it; for a removal it
 * is what was last known of it, with state LSX_STATE_FREE unless a handle
 * of this process held it. Valid until the callback returns. */
typedef void(LSX_API* LSX_WatchCallback)(void* context, int event, const LSX_ReaderInfo* reader);

/* Each prototype is one line ending in its ordinal: the import libraries are
 * made from these lines. */
/* clang-format off */

/* ---- General -------------------------------------------------------------- */

/* LSX_VERSION, the version of this interface. */
int LSX_API LSX_GetVersion(void); /* @25 */
/* The text of a result code in `language` (LSX_LANGUAGE_), zero-terminated
 * in `text`, at most textBytes bytes with the terminator. Returns its length
 * in bytes, or LSX_ERR_ARGUMENT when text is null, the language unknown or
 * the text does not fit (it is then cut at a character and terminated).
 * An unknown code has a text of its own. */
int LSX_API LSX_ResultText(int result, int language, char* text, int textBytes); /* @26 */
/* The feedback bits in words ("pressed lightly, too dry"; "" for none), as
 * LSX_ResultText. */
int LSX_API LSX_FeedbackText(int feedback, int language, char* text, int textBytes); /* @27 */

/* ---- Readers -------------------------------------------------------------- */

/* The readers present, in the order LIVESCAN_Init looks at them (disks,
 * CD-ROMs, then HID): up to `capacity` of them into `infos` (null with
 * capacity 0 to count them), and how many there are in `count`, which may
 * exceed capacity. A free reader is opened and identified to be described
 * (a HID reader takes some 25 ms); readers held here or by the fixed
 * interface are described as their holder knows them. LSX_ERR_TIMEOUT or
 * LSX_ERR_CANCELLED when the deadline or cancel came first; `count` then
 * holds those found so far, written to `infos`. */
int LSX_API LSX_ListReaders(LSX_ReaderInfo* infos, int capacity, int* count, int deadlineMs, LSX_Cancel cancel); /* @28 */
/* Opens the reader whose identifier is `id`, or with a null id the first
 * free reader, into `reader`. LSX_ERR_NOT_FOUND when none is present (or
 * none is free), LSX_ERR_IN_USE when it is held by the fixed interface's
 * session or another handle. Its brightness and contrast start at 128. */
int LSX_API LSX_OpenReader(const char* id, LSX_Reader* reader, int deadlineMs, LSX_Cancel cancel); /* @29 */
/* Ends the reader's calls in flight (they answer LSX_ERR_CLOSED), stops its
 * preview stream, releases the device and closes the handle. Returns within
 * about 1 s even when the host's preview callback never returns (the
 * stream's delivery thread then ends once it does). May be called from the
 * reader's own preview callback. */
int LSX_API LSX_CloseReader(LSX_Reader reader); /* @30 */
/* The reader as LSX_ListReaders describes it, state LSX_STATE_OPEN. Answers
 * from what the reader knows (also once removed) and never waits. */
int LSX_API LSX_GetReaderInfo(LSX_Reader reader, LSX_ReaderInfo* info); /* @31 */
/* The 64-byte information block, as LIVESCAN_GetDeviceSerialNumber gives it. */
int LSX_API LSX_GetSerialBlock(LSX_Reader reader, unsigned char* block); /* @32 */
/* The description, in LSX_DESCRIPTION_FIXED form (LIVESCAN_GetDesc's 77
 * bytes; textBytes at least 77) or LSX_DESCRIPTION_UTF8 (LSX_ERR_ARGUMENT
 * when it does not fit; cut and terminated). */
int LSX_API LSX_GetDescription(LSX_Reader reader, int form, char* text, int textBytes); /* @33 */
/* Brightness and contrast, 0 to 255 (128 neutral; values outside are held to
 * the range), as the 24 functions' settings but the reader's own; a change
 * holds from the next frame read, also in a running stream. */
int LSX_API LSX_GetBrightness(LSX_Reader reader, int* brightness); /* @34 */
int LSX_API LSX_SetBrightness(LSX_Reader reader, int brightness);  /* @35 */
int LSX_API LSX_GetContrast(LSX_Reader reader, int* contrast);     /* @36 */
int LSX_API LSX_SetContrast(LSX_Reader reader, int contrast);      /* @37 */

/* ---- Device operations ---------------------------------------------------- */
/*
 * A reader does one device operation at a time: a call waits its turn within
 * its deadline (LSX_ERR_BUSY when the reader stayed busy throughout). While a
 * preview stream runs, beeps and HID finger questions are carried between
 * two of its frames. A failed command is tried again on a link opened afresh
 * while the deadline allows. LSX_ERR_REMOVED once the reader is unplugged.
 */

/* Sounds the beeper: beepType 0, 1 or 2. */
int LSX_API LSX_Beep(LSX_Reader reader, int beepType, int deadlineMs, LSX_Cancel cancel); /* @38 */
/* Whether a finger lies on the sensor, into `present` (LSX_FINGER_ABSENT or
 * LSX_FINGER_PRESENT; LSX_FINGER_UNKNOWN when a HID device answers neither):
 * the device's answer on a HID reader; on a mass-storage reader judged from
 * a frame (foreground area and contrast), the stream's next one when a
 * stream runs. */
int LSX_API LSX_FingerPresent(LSX_Reader reader, int deadlineMs, LSX_Cancel cancel, int* present); /* @39 */
/* One image into `image` (LSX_IMAGE_BYTES) and, when `frame` is not null,
 * what came with it: judged for quality, reason LSX_REASON_CAPTURED. While a
 * stream runs the frame is the stream's next one (with deadline 0 its
 * latest), also when called from the stream's own callback (the stream reads
 * on its other thread). The image is written only on LSX_OK. */
int LSX_API LSX_Capture(LSX_Reader reader, unsigned char* image, int deadlineMs, LSX_Cancel cancel, LSX_FrameInfo* frame); /* @40 */
/* Waits for a finger (the HID finger question where the form has one, else
 * from the frames themselves), then judges each frame and returns the best
 * one seen once `consecutive` frames in a row (1 or more) have reached
 * `minQuality` (0 .. 100): reason LSX_REASON_QUALITY. When the deadline
 * comes first: the best frame with a finger seen, reason
 * LSX_REASON_DEADLINE, or LSX_ERR_TIMEOUT when there was none. Uses the
 * stream's frames while a stream runs. The image is written only on LSX_OK. */
int LSX_API LSX_AutoCapture(LSX_Reader reader, int minQuality, int consecutive, int deadlineMs, LSX_Cancel cancel, unsigned char* image, LSX_FrameInfo* frame); /* @41 */

/* ---- Preview -------------------------------------------------------------- */

/* Starts the reader's one preview stream: frames as fast as its form
 * delivers them, each judged for quality, handed to `callback` on a thread
 * of the stream's own. At most one frame waits for the host: one the host
 * has not taken when the next is ready is dropped and counted
 * (LSX_FrameInfo.dropped). The stream ends when the callback returns
 * LSX_STOP, at LSX_StopPreview or LSX_CloseReader, or when the reader fails
 * or is removed (the callback is then not called again). LSX_ERR_BUSY when a
 * stream runs already. */
int LSX_API LSX_StartPreview(LSX_Reader reader, LSX_PreviewCallback callback, void* context); /* @42 */
/* Stops the reader's stream and waits, up to deadlineMs, until its callback
 * has returned for the last time. LSX_OK also when no stream runs;
 * LSX_ERR_TIMEOUT when the callback had not returned by the deadline (no
 * later frame is delivered; the device is free at once either way). From
 * the stream's own callback it stops the stream without waiting: LSX_OK
 * with deadline 0, else LSX_ERR_REENTRANT. */
int LSX_API LSX_StopPreview(LSX_Reader reader, int deadlineMs); /* @43 */

/* ---- Cancellation --------------------------------------------------------- */

int LSX_API LSX_NewCancel(LSX_Cancel* cancel); /* @44 */
/* Ends every call given the handle, now and later, until it is reset. */
int LSX_API LSX_RaiseCancel(LSX_Cancel cancel); /* @45 */
int LSX_API LSX_ResetCancel(LSX_Cancel cancel); /* @46 */
/* Frees the handle; calls still running with it are cancelled. */
int LSX_API LSX_FreeCancel(LSX_Cancel cancel); /* @47 */

/* ---- Hot-plug ------------------------------------------------------------- */

/* Calls `callback` on the watcher's thread for every reader that arrives or
 * is removed, from the system's own device notifications; first with an
 * arrival for each reader present now. An open reader that is removed ends
 * its calls in flight with LSX_ERR_REMOVED. `*watch` is set before the first
 * callback, so that a callback may stop its own watch. */
int LSX_API LSX_WatchReaders(LSX_WatchCallback callback, void* context, LSX_Watch* watch); /* @48 */
/* No more events for the watch; waits, up to deadlineMs, for a callback in
 * progress to return (LSX_ERR_TIMEOUT when it had not). From the watch's own
 * callback it ends the watch without waiting: LSX_OK with deadline 0, else
 * LSX_ERR_REENTRANT. */
int LSX_API LSX_StopWatching(LSX_Watch watch, int deadlineMs); /* @49 */

/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif /* LIVESCAN_EX_H */
