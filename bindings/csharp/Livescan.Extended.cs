// Livescan.Extended: the extended capture interface (livescan_ex.h) for .NET,
// through P/Invoke. One file, no dependencies: add it to a project, or build
// it into an assembly of its own:
//
//     csc -target:library -out:Livescan.Extended.dll Livescan.Extended.cs      (Windows, .NET Framework)
//     mcs -target:library -out:Livescan.Extended.dll Livescan.Extended.cs      (Mono)
//
// The library is "livescan": livescan.dll on Windows (a process loads the one
// of its own width: bin/x86 or bin/x64 of the kit), liblivescan.so on Linux
// (Mono: map it to liblivescan.so.1, or to the simulated-device build
// liblivescan-sim.so.1, in the assembly's .config with
// <dllmap dll="livescan" target="liblivescan.so.1"/>). Every function is
// declared in the platform's convention (CallingConvention.Winapi: stdcall in
// a 32-bit Windows process), as the header declares it.
//
//     foreach (ReaderInfo info in Readers.List())
//         Console.WriteLine("{0} {1} {2}", info.Id, info.Form, info.Model);
//     using (Reader reader = Readers.Open())               // or Readers.Open("SIM0001DEMO/0001")
//     {
//         Frame frame = reader.Capture();                   // frame.Image: 92160 bytes, row 0 at the top
//         Frame best = reader.AutoCapture(60, 3, 30000);    // best.Info.Quality, best.Info.Reason
//         reader.StartPreview(f => { Show(f); return true; });   // false stops the stream
//         reader.StopPreview(2000);
//     }
//
// A call that fails throws ReaderException with the library's code and its
// text in English and in the interface's own language (Chinese).
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Livescan.Extended
{
    /// <summary>The interface's result codes.</summary>
    public enum Result
    {
        Ok = 0,
        Argument = -1,
        Memory = -2,
        NotFound = -3,
        InUse = -4,
        Removed = -5,
        Timeout = -6,
        Cancelled = -7,
        Busy = -8,
        Device = -9,
        Unsupported = -10,
        Closed = -11,
        Reentrant = -12,
    }

    public enum Language
    {
        English = 0,
        Own = 1, // Chinese
    }

    public enum ReaderForm
    {
        Storage = 1,
        Hid = 2,
    }

    public enum ReaderState
    {
        Free = 0,
        Open = 1,
        InUse = 2, // held by the fixed interface's session
    }

    public enum CaptureReason
    {
        None = 0,
        Captured = 1,
        Quality = 2,
        Deadline = 3,
    }

    public enum ReaderEvent
    {
        Arrived = 1,
        Removed = 2,
    }

    [Flags]
    public enum Feedback
    {
        None = 0,
        NoFinger = 0x01,
        TooSmall = 0x02,
        TooDry = 0x04,
        TooWet = 0x08,
        TooLight = 0x10,
        Moved = 0x20,
    }

    /// <summary>A reader as the library describes it (LSX_ReaderInfo, 128 bytes).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct ReaderInfo
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] private byte[] id;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] private byte[] model;
        private int form;
        private int viaProxy;
        private int sensorWidth;
        private int sensorHeight;
        private int sensorPpi;
        private int state;
        private int frameIntervalMs;
        private int fingerQuery;

        public string Id { get { return Native.Text(id); } }
        public string Model { get { return Native.Text(model); } }
        public ReaderForm Form { get { return (ReaderForm)form; } }
        public bool ViaProxy { get { return viaProxy != 0; } }
        public int SensorWidth { get { return sensorWidth; } }
        public int SensorHeight { get { return sensorHeight; } }
        public int SensorPpi { get { return sensorPpi; } }
        public ReaderState State { get { return (ReaderState)state; } }
        public int FrameIntervalMs { get { return frameIntervalMs; } }
        public bool FingerQuery { get { return fingerQuery != 0; } }
    }

    /// <summary>What came with a frame (LSX_FrameInfo, 48 bytes).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct FrameInfo
    {
        public int Number;
        public int TimeMs;
        public int Quality; // 0 .. 100; -1 when not judged
        public int FeedbackBits;
        public int Foreground;
        public int Finger; // 1 present, 0 absent, -1 unknown
        public int Dropped;
        public int ReasonCode;
        public int Consecutive;
        public int Judged;
        public int FromStreamFlag;
        public int Reserved;

        public Feedback Feedback { get { return (Feedback)FeedbackBits; } }
        public CaptureReason Reason { get { return (CaptureReason)ReasonCode; } }
        public bool FromStream { get { return FromStreamFlag != 0; } }
    }

    /// <summary>One frame: the 256 x 360 image (row 0 at the top) and what came with it.</summary>
    public sealed class Frame
    {
        public const int Width = 256, Height = 360, Bytes = 92160;
        public readonly byte[] Image;
        public readonly FrameInfo Info;

        internal Frame(byte[] image, FrameInfo info)
        {
            Image = image;
            Info = info;
        }
    }

    /// <summary>A call of the interface that did not succeed.</summary>
    public class ReaderException : Exception
    {
        public readonly string Function;
        public readonly Result Code;
        public readonly string OwnText; // in the interface's own language

        internal ReaderException(string function, int code)
            : base(function + " returned " + code + ": " + Readers.ResultText(code, Language.English))
        {
            Function = function;
            Code = (Result)code;
            OwnText = Readers.ResultText(code, Language.Own);
        }
    }

    internal static class Native
    {
        private const string Library = "livescan";
        private const CallingConvention Convention = CallingConvention.Winapi;

        [UnmanagedFunctionPointer(Convention)]
        internal delegate int PreviewCallback(IntPtr context, ref FrameInfo frame, IntPtr image);

        [UnmanagedFunctionPointer(Convention)]
        internal delegate void WatchCallback(IntPtr context, int kind, ref ReaderInfo reader);

        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_GetVersion();
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_ResultText(int result, int language, byte[] text, int textBytes);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_FeedbackText(int feedback, int language, byte[] text, int textBytes);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_ListReaders([In, Out] ReaderInfo[] infos, int capacity, out int count, int deadlineMs, IntPtr cancel);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_OpenReader(byte[] id, out IntPtr reader, int deadlineMs, IntPtr cancel);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_CloseReader(IntPtr reader);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_GetReaderInfo(IntPtr reader, out ReaderInfo info);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_GetSerialBlock(IntPtr reader, byte[] block);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_GetDescription(IntPtr reader, int form, byte[] text, int textBytes);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_GetBrightness(IntPtr reader, out int brightness);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_SetBrightness(IntPtr reader, int brightness);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_GetContrast(IntPtr reader, out int contrast);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_SetContrast(IntPtr reader, int contrast);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_Beep(IntPtr reader, int beepType, int deadlineMs, IntPtr cancel);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_FingerPresent(IntPtr reader, int deadlineMs, IntPtr cancel, out int present);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_Capture(IntPtr reader, byte[] image, int deadlineMs, IntPtr cancel, out FrameInfo frame);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_AutoCapture(IntPtr reader, int minQuality, int consecutive, int deadlineMs, IntPtr cancel, byte[] image, out FrameInfo frame);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_StartPreview(IntPtr reader, PreviewCallback callback, IntPtr context);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_StopPreview(IntPtr reader, int deadlineMs);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_NewCancel(out IntPtr cancel);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_RaiseCancel(IntPtr cancel);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_ResetCancel(IntPtr cancel);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_FreeCancel(IntPtr cancel);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_WatchReaders(WatchCallback callback, IntPtr context, out IntPtr watch);
        [DllImport(Library, CallingConvention = Convention)] internal static extern int LSX_StopWatching(IntPtr watch, int deadlineMs);

        // Zero-terminated UTF-8 in a byte area.
        internal static string Text(byte[] bytes)
        {
            if (bytes == null) return "";
            int length = Array.IndexOf(bytes, (byte)0);
            return Encoding.UTF8.GetString(bytes, 0, length < 0 ? bytes.Length : length);
        }

        internal static byte[] Utf8Z(string text)
        {
            if (text == null) return null;
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }

        internal static void Check(string function, int code)
        {
            if (code != 0) throw new ReaderException(function, code);
        }

        internal static IntPtr HandleOf(Cancel cancel)
        {
            return cancel == null ? IntPtr.Zero : cancel.Handle;
        }
    }

    /// <summary>Listing and opening readers, and the interface's texts.</summary>
    public static class Readers
    {
        /// <summary>LSX_WAIT_LONGEST: as long as the device's own limits allow.</summary>
        public const int WaitLongest = -1;

        public static int Version { get { return Native.LSX_GetVersion(); } }

        public static string ResultText(int result, Language language)
        {
            byte[] text = new byte[256];
            Native.LSX_ResultText(result, (int)language, text, text.Length);
            return Native.Text(text);
        }

        public static string FeedbackText(Feedback feedback, Language language)
        {
            byte[] text = new byte[256];
            Native.LSX_FeedbackText((int)feedback, (int)language, text, text.Length);
            return Native.Text(text);
        }

        /// <summary>Every reader present, in the order the library looks at them.</summary>
        public static ReaderInfo[] List(int deadlineMs = 10000, Cancel cancel = null)
        {
            int count;
            Native.Check("LSX_ListReaders", Native.LSX_ListReaders(null, 0, out count, deadlineMs, Native.HandleOf(cancel)));
            ReaderInfo[] infos = new ReaderInfo[Math.Max(count, 1)];
            Native.Check("LSX_ListReaders",
                         Native.LSX_ListReaders(infos, infos.Length, out count, deadlineMs, Native.HandleOf(cancel)));
            Array.Resize(ref infos, Math.Min(count, infos.Length));
            return infos;
        }

        /// <summary>Opens the reader `id`, or the first free one when id is null.</summary>
        public static Reader Open(string id = null, int deadlineMs = 10000, Cancel cancel = null)
        {
            IntPtr handle;
            Native.Check("LSX_OpenReader", Native.LSX_OpenReader(Native.Utf8Z(id), out handle, deadlineMs, Native.HandleOf(cancel)));
            return new Reader(handle);
        }
    }

    /// <summary>A cancel handle: Raise() from any thread ends every call given it, until Reset().</summary>
    public sealed class Cancel : IDisposable
    {
        internal IntPtr Handle;

        public Cancel()
        {
            Native.Check("LSX_NewCancel", Native.LSX_NewCancel(out Handle));
        }

        public void Raise() { Native.Check("LSX_RaiseCancel", Native.LSX_RaiseCancel(Handle)); }
        public void Reset() { Native.Check("LSX_ResetCancel", Native.LSX_ResetCancel(Handle)); }

        public void Dispose()
        {
            if (Handle != IntPtr.Zero) Native.LSX_FreeCancel(Handle);
            Handle = IntPtr.Zero;
        }
    }

    /// <summary>One open reader, a session of its own; Dispose() closes it.</summary>
    public sealed class Reader : IDisposable
    {
        private IntPtr handle;
        private Native.PreviewCallback previewCallback; // kept from the collector while a stream runs
        private Func<Frame, bool> onFrame;

        internal Reader(IntPtr handle)
        {
            this.handle = handle;
        }

        public void Dispose()
        {
            if (handle != IntPtr.Zero) Native.LSX_CloseReader(handle);
            handle = IntPtr.Zero;
            GC.SuppressFinalize(this);
        }

        ~Reader()
        {
            if (handle != IntPtr.Zero) Native.LSX_CloseReader(handle);
        }

        public ReaderInfo Info
        {
            get
            {
                ReaderInfo info;
                Native.Check("LSX_GetReaderInfo", Native.LSX_GetReaderInfo(handle, out info));
                return info;
            }
        }

        /// <summary>The 64-byte information block, as LIVESCAN_GetDeviceSerialNumber gives it.</summary>
        public byte[] SerialBlock
        {
            get
            {
                byte[] block = new byte[64];
                Native.Check("LSX_GetSerialBlock", Native.LSX_GetSerialBlock(handle, block));
                return block;
            }
        }

        public string Description
        {
            get
            {
                byte[] text = new byte[160];
                Native.Check("LSX_GetDescription", Native.LSX_GetDescription(handle, 1, text, text.Length));
                return Native.Text(text);
            }
        }

        /// <summary>The description in LIVESCAN_GetDesc's own 77 bytes.</summary>
        public byte[] FixedDescription
        {
            get
            {
                byte[] text = new byte[77];
                Native.Check("LSX_GetDescription", Native.LSX_GetDescription(handle, 0, text, text.Length));
                return text;
            }
        }

        public int Brightness
        {
            get
            {
                int value;
                Native.Check("LSX_GetBrightness", Native.LSX_GetBrightness(handle, out value));
                return value;
            }
            set { Native.Check("LSX_SetBrightness", Native.LSX_SetBrightness(handle, value)); }
        }

        public int Contrast
        {
            get
            {
                int value;
                Native.Check("LSX_GetContrast", Native.LSX_GetContrast(handle, out value));
                return value;
            }
            set { Native.Check("LSX_SetContrast", Native.LSX_SetContrast(handle, value)); }
        }

        public void Beep(int beepType = 1, int deadlineMs = 5000, Cancel cancel = null)
        {
            Native.Check("LSX_Beep", Native.LSX_Beep(handle, beepType, deadlineMs, Native.HandleOf(cancel)));
        }

        /// <summary>True or false; null when a HID device answers neither.</summary>
        public bool? FingerPresent(int deadlineMs = 5000, Cancel cancel = null)
        {
            int present;
            Native.Check("LSX_FingerPresent", Native.LSX_FingerPresent(handle, deadlineMs, Native.HandleOf(cancel), out present));
            if (present == 1) return true;
            if (present == 0) return false;
            return null;
        }

        public Frame Capture(int deadlineMs = 10000, Cancel cancel = null)
        {
            byte[] image = new byte[Frame.Bytes];
            FrameInfo info;
            Native.Check("LSX_Capture", Native.LSX_Capture(handle, image, deadlineMs, Native.HandleOf(cancel), out info));
            return new Frame(image, info);
        }

        public Frame AutoCapture(int minQuality, int consecutive = 3, int deadlineMs = 30000, Cancel cancel = null)
        {
            byte[] image = new byte[Frame.Bytes];
            FrameInfo info;
            Native.Check("LSX_AutoCapture", Native.LSX_AutoCapture(handle, minQuality, consecutive, deadlineMs,
                                                                     Native.HandleOf(cancel), image, out info));
            return new Frame(image, info);
        }

        /// <summary>Starts the preview stream: `frameSeen` is called on the
        /// stream's own thread with each frame; it returns false to stop.</summary>
        public void StartPreview(Func<Frame, bool> frameSeen)
        {
            if (frameSeen == null) throw new ArgumentNullException("frameSeen");
            onFrame = frameSeen;
            previewCallback = Delivered;
            Native.Check("LSX_StartPreview", Native.LSX_StartPreview(handle, previewCallback, IntPtr.Zero));
        }

        /// <summary>Stops the stream, waiting up to `deadlineMs` for its callback to return.</summary>
        public Result StopPreview(int deadlineMs = 2000)
        {
            return (Result)Native.LSX_StopPreview(handle, deadlineMs);
        }

        private int Delivered(IntPtr context, ref FrameInfo info, IntPtr image)
        {
            byte[] pixels = new byte[Frame.Bytes];
            Marshal.Copy(image, pixels, 0, Frame.Bytes);
            try
            {
                return onFrame(new Frame(pixels, info)) ? 0 : 1;
            }
            catch (Exception)
            {
                return 1; // an exception never crosses into the library
            }
        }
    }

    /// <summary>A hot-plug watch: `changed` is called on the watcher's thread
    /// for every reader present, then for each arrival and removal.</summary>
    public sealed class ReaderWatch : IDisposable
    {
        private IntPtr handle;
        private readonly Native.WatchCallback callback; // kept from the collector while the watch runs
        private readonly Action<ReaderEvent, ReaderInfo> changed;

        public ReaderWatch(Action<ReaderEvent, ReaderInfo> changed)
        {
            if (changed == null) throw new ArgumentNullException("changed");
            this.changed = changed;
            callback = Changed;
            Native.Check("LSX_WatchReaders", Native.LSX_WatchReaders(callback, IntPtr.Zero, out handle));
        }

        private void Changed(IntPtr context, int kind, ref ReaderInfo reader)
        {
            try
            {
                changed((ReaderEvent)kind, reader);
            }
            catch (Exception)
            {
                // an exception never crosses into the library
            }
        }

        public Result Stop(int deadlineMs = 1000)
        {
            if (handle == IntPtr.Zero) return Result.Ok;
            int code = Native.LSX_StopWatching(handle, deadlineMs);
            handle = IntPtr.Zero;
            return (Result)code;
        }

        public void Dispose()
        {
            Stop();
        }
    }
}
