// The C# binding against the simulated-device build (Mono), with two
// devices: LIVESCAN_SIM="--seed 2 --press-at 300 --settle 300 --device
// --seed 3 --transport hid --bus-time". The assembly's .config maps
// "livescan" to liblivescan-sim.so.1. Exit status 0 when every check holds.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading;
using Livescan.Extended;

static class ExtendedTests
{
    static int failures;

    static void Check(bool holds, string what)
    {
        Console.WriteLine((holds ? "ok   " : "FAIL ") + what);
        if (!holds) failures++;
    }

    static Result CodeOf(Action call)
    {
        try
        {
            call();
            return Result.Ok;
        }
        catch (ReaderException e)
        {
            return e.Code;
        }
    }

    static int Main()
    {
        Check(Readers.Version == 1, "the interface's version");
        Check(Readers.ResultText(-5, Language.English) == "the reader was unplugged", "a result's English text");
        Check(Readers.ResultText(-5, Language.Own) == "采集器已被拔出", "a result's own text");
        Check(Readers.FeedbackText(Feedback.TooDry | Feedback.TooLight, Language.English) == "too dry, pressed lightly",
              "feedback in words");

        ReaderInfo[] infos = Readers.List();
        Check(infos.Length == 2, "two readers listed");
        Check(infos[0].Id == "SIM0002DEMO/0002" && infos[0].Form == ReaderForm.Storage, "the storage reader first");
        Check(infos[1].Id == "SIM0003DEMO/0003" && infos[1].Form == ReaderForm.Hid, "then the HID reader");
        Check(infos[0].SensorWidth == 256 && infos[0].SensorHeight == 360 && infos[0].SensorPpi == 500,
              "the sensor's geometry");
        Check(infos[1].FrameIntervalMs == 1442 && infos[1].FingerQuery, "what the HID form can do");

        ReaderException missing = null;
        try
        {
            Readers.Open("nobody");
        }
        catch (ReaderException e)
        {
            missing = e;
        }
        Check(missing != null && missing.Code == Result.NotFound && missing.OwnText.Contains("采集器"),
              "an unknown reader is refused with both texts");

        using (Reader storage = Readers.Open("SIM0002DEMO/0002"))
        using (Reader hid = Readers.Open("SIM0003DEMO/0003"))
        {
            Check(storage.Info.State == ReaderState.Open, "an open reader's state");
            Check(CodeOf(() => Readers.Open("SIM0002DEMO/0002")) == Result.InUse, "a reader held is refused");
            storage.Brightness = 300;
            Check(storage.Brightness == 255 && hid.Brightness == 128, "settings are each reader's own, held to the range");
            storage.Brightness = 128;
            Check(storage.SerialBlock[10] == (byte)'S' && storage.Description.Contains("SIM0002DEMO"),
                  "the serial block and the description");
            Check(storage.FixedDescription[0] == 0x10, "the fixed interface's description bytes");
            Thread.Sleep(700);  // the press has landed and settled

            Frame frame = storage.Capture();
            Check(frame.Image.Length == 92160 && frame.Info.Quality >= 0 && frame.Info.Reason == CaptureReason.Captured,
                  "a capture with its quality");
            Check(hid.FingerPresent() == true, "the HID device tells of the finger");
            hid.Beep(2);

            var numbers = new List<int>();
            var done = new ManualResetEvent(false);
            storage.StartPreview(f =>
            {
                lock (numbers) numbers.Add(f.Info.Number);
                if (numbers.Count < 5) return true;
                done.Set();
                return false;
            });
            Check(done.WaitOne(10000), "preview frames come");
            Check(storage.StopPreview(2000) == Result.Ok, "the stream stops");
            lock (numbers)
            {
                bool rising = true;
                for (int i = 1; i < numbers.Count; i++) rising = rising && numbers[i] > numbers[i - 1];
                Check(numbers.Count == 5 && rising, "five frames in order, then the host's stop");
            }

            Frame best = storage.AutoCapture(40, 2, 10000);
            Check(best.Info.Reason == CaptureReason.Quality && best.Info.Quality >= 40, "auto-capture at a score");

            using (var cancel = new Cancel())
            {
                var timer = new Timer(_ => cancel.Raise(), null, 200, Timeout.Infinite);
                var clock = Stopwatch.StartNew();
                Result cancelled = CodeOf(() => hid.Capture(20000, cancel));  // a HID frame: 1.44 s of bus
                Check(cancelled == Result.Cancelled && clock.ElapsedMilliseconds < 1000,
                      "a cancel from another thread ends a HID capture in flight (" + clock.ElapsedMilliseconds + " ms)");
                timer.Dispose();
                cancel.Reset();
                Check(hid.Capture(10000, cancel).Image.Length == 92160, "the reader captures again after the cancel");
            }
        }

        var events = new List<string>();
        var seen = new ManualResetEvent(false);
        using (var watch = new ReaderWatch((kind, reader) =>
        {
            lock (events) events.Add(kind + " " + reader.Id);
            if (events.Count == 2) seen.Set();
        }))
        {
            Check(seen.WaitOne(10000), "the watch tells of the readers present");
            Check(watch.Stop(1000) == Result.Ok, "the watch stops");
        }
        lock (events) Check(events.Contains("Arrived SIM0003DEMO/0003"), "an arrival by its identifier");

        Console.WriteLine(failures == 0 ? "all checks hold" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
