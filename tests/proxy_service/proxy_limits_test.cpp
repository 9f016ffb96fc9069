// The proxy service's bounds on its clients (tools/proxy_service): how many
// connections a process and a user may hold, which idle connection makes
// room for a new one, when the service stops waiting for a connection, and
// how refusals are counted in its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "connection_rules.h"
#include "repeat_filter.h"
#include "rotating_log.h"

namespace livescan {
namespace {

using proxy_service::Admission;
using proxy_service::Admit;
using proxy_service::ConnectionClock;
using proxy_service::HeldConnection;
using proxy_service::RepeatFilter;
using proxy_service::ServiceLimits;
using Why = ConnectionClock::Why;

// The connections held when a new one arrives, and what becomes of it. Ten
// seconds into the service's run; "idle" connections had their last request
// answered at least 5 s ago, "fresh" ones 1 s ago.
TEST(ProxyServiceAdmission, EveryProcessAndUserGetsItsShareAndOneInstanceStaysFree) {
    const ServiceLimits limits;  // 16 instances, 4 per process, 8 per user, evicted after 5 s idle
    // The expected results in the table below are worked out from these four numbers. If a default
    // changes, the test stops here, not in a dozen cases whose arithmetic no longer holds.
    ASSERT_EQ(limits.instances, 16);
    ASSERT_EQ(limits.perProcess, 4);
    ASSERT_EQ(limits.perUser, 8);
    ASSERT_EQ(limits.evictIdleMs, 5000u);
    constexpr std::uint64_t kNow = 10000;
    // A run of `count` connections alike in user and state. Groups are laid out one after the
    // other, so a connection's index in the case counts through all groups before its own.
    struct Group {
        int count;
        std::uint32_t process;  // 0: each connection a process of its own, from 1000 on
        const char* user;
        enum { Fresh, Idle, Busy } state;
        std::uint64_t idleSince = 0;  // for Idle: when (default: 5 s ago)
    };
    struct Case {
        const char* name;
        std::vector<Group> held;
        std::uint32_t process;
        const char* user;
        bool admitted;
        // In "a user's ninth evicts its own connection idle longest", the groups of 4, 2, 2 and 4
        // put the two idle since 1000 at indexes 6 and 7. Index 6 is expected, so of two equally
        // idle ones the earlier goes. User B's four, idle since 0, have waited longer but are
        // passed over because the share that ran out is A's.
        int evicted;  // the index of the connection evicted in `held`, in order; -1 none
        // A part of the text that `Admit` gives as its reason. It is looked for with `find`, so a
        // case needs to state just the words that tell its reason from the others.
        const char* why;
    };
    // The bounds count the newcomer. With 15 held it would be the sixteenth, so somebody must go;
    // with 14 held it is the fifteenth and nobody does, though all 14 are idle. Idleness is
    // measured at 10000: since 5001 means 4999 ms and is too short, since 4000 means 6000 ms and
    // since 2000 means 8000 ms, so index 14 goes. In the last case both the process's 4 and the
    // user's 8 are used up, and the process's bound decides: a refusal without an eviction, though
    // all eight are idle.
    const Case cases[] = {
        {"the first", {}, 1, "A", true, -1, ""},
        {"a process's fourth", {{3, 1, "A", Group::Fresh}}, 1, "A", true, -1, ""},
        {"a process's fifth", {{4, 1, "A", Group::Idle}}, 1, "A", false, -1, "the most one process may"},
        {"another process of the same user", {{4, 1, "A", Group::Idle}}, 2, "A", true, -1, ""},
        {"a user's eighth", {{4, 1, "A", Group::Fresh}, {3, 2, "A", Group::Fresh}}, 3, "A", true, -1, ""},
        {"a user's ninth, none of its idle",
         {{4, 1, "A", Group::Fresh}, {4, 2, "A", Group::Busy}},
         3,
         "A",
         false,
         -1,
         "the most one user may, and none of them has been idle for 5 s"},
        {"a user's ninth evicts its own connection idle longest",
         {{4, 1, "A", Group::Fresh},
          {2, 2, "A", Group::Idle, 3000},
          {2, 2, "A", Group::Idle, 1000},
          {4, 0, "B", Group::Idle, 0}},
         3,
         "A",
         true,
         6,
         "the most one user may"},
        {"an unknown user is a user too", {{8, 0, "", Group::Idle}}, 77, "", true, 0, "the most one user may"},
        {"the last free instance, none idle",
         {{4, 0, "A", Group::Fresh}, {4, 0, "B", Group::Busy}, {4, 0, "C", Group::Fresh}, {3, 0, "D", Group::Fresh}},
         9,
         "E",
         false,
         -1,
         "it took the last free instance, and no connection has been idle for 5 s"},
        {"the last free instance evicts the connection idle longest, whosever",
         {{4, 0, "A", Group::Fresh},
          {4, 0, "B", Group::Idle, 4000},
          {4, 0, "C", Group::Fresh},
          {2, 0, "D", Group::Fresh},
          {1, 0, "D", Group::Idle, 2000}},
         9,
         "E",
         true,
         14,
         "the last free instance"},
        {"idle, but not for 5 s yet",
         {{4, 0, "A", Group::Fresh},
          {4, 0, "B", Group::Idle, 5001},
          {4, 0, "C", Group::Fresh},
          {3, 0, "D", Group::Fresh}},
         9,
         "E",
         false,
         -1,
         "no connection has been idle"},
        {"one instance short of the last: no eviction",
         {{4, 0, "A", Group::Idle}, {4, 0, "B", Group::Idle}, {4, 0, "C", Group::Idle}, {2, 0, "D", Group::Idle}},
         9,
         "E",
         true,
         -1,
         ""},
        {"the process's share is looked at first",
         {{4, 5, "A", Group::Idle}, {4, 0, "A", Group::Idle}},
         5,
         "A",
         false,
         -1,
         "the most one process may"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HeldConnection> held;
        std::uint32_t nextProcess = 1000;
        for (const Group& g : c.held) {
            for (int i = 0; i < g.count; ++i) {
                HeldConnection h;
                // Ids start at 100 while indexes stay far below it, so an `Admit` that returned an
                // index in place of an id would fail the comparison below.
                h.id = 100 + held.size();
                // The numbering runs on through all groups of a case, so these connections never
                // share a process and leave the bound per process out of play.
                h.process = g.process != 0 ? g.process : nextProcess++;
                h.user = g.user;
                h.busy = g.state == Group::Busy;
                // Busy connections get time 0, which makes them look idle the longest. Just their
                // `busy` flag keeps them from being evicted, and that is what the case with four
                // busy connections of user A tests.
                h.idleSince = g.state == Group::Fresh ? kNow - 1000 : g.state == Group::Idle ? g.idleSince : 0;
                held.push_back(h);
            }
        }
        const Admission a = Admit(held, c.process, c.user, kNow, limits);
        EXPECT_EQ(a.admitted, c.admitted);
        if (c.evicted < 0) {
            EXPECT_FALSE(a.evict.has_value());
        } else {
            // The check has to be an ASSERT because the next line reads the optional.
            ASSERT_TRUE(a.evict.has_value());
            EXPECT_EQ(*a.evict, 100u + static_cast<std::uint64_t>(c.evicted));
        }
        EXPECT_NE(a.why.find(c.why), std::string::npos) << a.why;
    }
}

// Wherever it stands, a new connection finds room or is refused with every
// other connection busy or fresh, and after its admission one instance is
// still free, no process holds more than 4 and no user more than 8.
TEST(ProxyServiceAdmission, NoArrivalOrderBreaksTheShares) {
    const ServiceLimits limits;
    // The seed is fixed and the numbers are cut down with `%`, not with a standard distribution,
    // whose results may differ between libraries. The run is therefore the same everywhere, and
    // the counts required at the end don't vary.
    std::mt19937 random(7);
    std::vector<HeldConnection> held;
    std::uint64_t next = 1;
    std::uint64_t now = 0;
    int evictions = 0, refusals = 0;
    for (int step = 0; step < 20000; ++step) {
        // Time moves on by 0 to 1999 ms a step, about a second on average, so a connection needs
        // several steps without an answered request before it may be evicted.
        now += random() % 2000;
        // About one step in three is a departure: some connection goes, busy or not, and nobody
        // arrives. Without departures the table would stay full, and the later steps would hardly
        // test a plain admission.
        if (!held.empty() && random() % 3 == 0) {
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(random() % held.size()));
            continue;
        }
        // Before an arrival the state of the held connections is drawn anew. About a quarter had a
        // request answered just now and about an eighth are busy, independently of each other, so
        // a busy connection may also have an old `idleSince`.
        for (HeldConnection& h : held) {
            if (random() % 4 == 0) h.idleSince = now;  // a request answered
            h.busy = random() % 8 == 0;
        }
        // The user follows from the process, so a process never changes its user: 3, 6 and 9 are
        // A's, 1, 4, 7 and 10 are B's, 2, 5 and 8 are C's. Ten processes of 4 and three users of 8
        // could together ask for more than the instances there are, so any of the three bounds can
        // be the one that is met.
        const auto process = static_cast<std::uint32_t>(1 + random() % 10);
        const std::string user(1, static_cast<char>('A' + process % 3));
        const Admission a = Admit(held, process, user, now, limits);
        // A refused connection leaves `held` as it was, so there is nothing new to check.
        if (!a.admitted) {
            ++refusals;
            continue;
        }
        // `Admit` names the connection to evict by its id and the caller removes it. That has to
        // happen before the new one is added: 15 held become 14 and then 15 again, where the other
        // order would pass through 16. The eviction is judged here by the test's own records: the
        // id must be held, not busy and idle for the full 5 s.
        if (a.evict) {
            ++evictions;
            const auto it = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.id == *a.evict; });
            ASSERT_NE(it, held.end());
            ASSERT_FALSE(it->busy);
            ASSERT_GE(now - it->idleSince, limits.evictIdleMs);
            held.erase(it);
        }
        // The newcomer counts as idle from its arrival, so it can't be evicted for the next 5 s.
        // Ids are never used twice, which keeps the search by id above unambiguous.
        held.push_back(HeldConnection{next++, process, user, false, now});
        ASSERT_LT(static_cast<int>(held.size()), limits.instances) << "one instance stays free";
        // The shares are counted from nothing after each admission, not carried along, so a
        // mistake in one step can't hide in running totals. The increment comes before the
        // comparison, so the fifth connection of a process fails as it is counted.
        std::map<std::uint32_t, int> perProcess;
        std::map<std::string, int> perUser;
        for (const HeldConnection& h : held) {
            ASSERT_LE(++perProcess[h.process], limits.perProcess);
            ASSERT_LE(++perUser[h.user], limits.perUser);
        }
    }
    // These make sure that the run did reach both outcomes. With too few connections the checks
    // above would pass without having tested an eviction.
    EXPECT_GT(evictions, 100);
    EXPECT_GT(refusals, 100);
}

// One connection's life as a timeline, and when the service would drop it.
struct Step {
    // `Working` is a whole request handed to the device and both `Worked` steps are its end; they
    // differ in whether the connection holds an open device afterwards. `Replied` is the client
    // having taken the reply.
    enum What { Connected, PartlyArrived, Working, Worked, WorkedHolding, Replied } what;
    // In milliseconds. For `Replied` it just documents the timeline, since the clock is not given
    // a time there.
    std::uint64_t at;
};

// `dropAt` is empty when the service waits for nothing that has a bound, and `why` is then `None`.
struct ClockCase {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::uint64_t> dropAt;
    Why why;
};

// The clock drops nothing itself: it is told the events and asked once, after the last one, until
// when it would wait. That is why a timeline may run past a deadline that held earlier in it.
TEST(ProxyServiceClock, DropsOnlyConnectionsThatKeepTheServiceWaiting) {
    const ServiceLimits limits;  // 5000 ms to open a device, 5000 ms to finish a request or take a reply
    ASSERT_EQ(limits.openWithinMs, 5000u);
    ASSERT_EQ(limits.requestWithinMs, 5000u);
    // A bound counts from the moment the service began to wait for the client. For the slow device
    // that is the end of its work, 9100 + 5000 = 14000, and not the connecting at 1000. For the
    // unfinished request it is the first piece, 100000 + 5000 = 105000; the piece at 104000 gains
    // no time, or a client could hold on by sending a byte now and then. In the last case no
    // device gives 5000 and the partial request 9000, and the earlier one counts.
    const ClockCase cases[] = {
        {"connects and never writes", {{Step::Connected, 1000}}, 6000, Why::NoDevice},
        // The library: an open request right after connecting, every
        // request in one write, every reply read at once. After its device
        // is open it may stay idle for as long as the host likes.
        {"the library's session",
         {{Step::Connected, 1000},
          {Step::Working, 1001},
          {Step::WorkedHolding, 1003},
          {Step::Replied, 1003},
          {Step::Working, 90000},
          {Step::WorkedHolding, 90040},
          {Step::Replied, 90041}},
         std::nullopt,
         Why::None},
        {"a slow device's time is not the client's",
         {{Step::Connected, 1000}, {Step::Working, 1100}, {Step::Worked, 9100}, {Step::Replied, 9100}},
         14000,
         Why::NoDevice},
        {"nothing is waited for while a request is with the device",
         {{Step::Connected, 1000}, {Step::Working, 1100}},
         std::nullopt,
         Why::None},
        {"a device closed: another must be opened in time",
         {{Step::Connected, 0},
          {Step::Working, 1},
          {Step::WorkedHolding, 2},
          {Step::Replied, 2},
          {Step::Working, 50000},
          {Step::Worked, 50001},
          {Step::Replied, 50001}},
         55001,
         Why::NoDevice},
        {"a request begun and never finished",
         {{Step::Connected, 0},
          {Step::Working, 1},
          {Step::WorkedHolding, 2},
          {Step::Replied, 2},
          {Step::PartlyArrived, 100000},
          {Step::PartlyArrived, 104000}},
         105000,
         Why::PartialRequest},
        {"a request finished in pieces",
         {{Step::Connected, 0},
          {Step::Working, 1},
          {Step::WorkedHolding, 2},
          {Step::Replied, 2},
          {Step::PartlyArrived, 100000},
          {Step::Working, 104000},
          {Step::WorkedHolding, 104001},
          {Step::Replied, 104001}},
         std::nullopt,
         Why::None},
        {"a reply never taken",
         {{Step::Connected, 0}, {Step::Working, 1}, {Step::WorkedHolding, 2}},
         5002,
         Why::UnreadReply},
        {"the earlier of two bounds", {{Step::Connected, 0}, {Step::PartlyArrived, 4000}}, 5000, Why::NoDevice},
    };
    for (const ClockCase& c : cases) {
        ConnectionClock clock(limits);
        for (const Step& step : c.steps) {
            switch (step.what) {
            case Step::Connected: clock.Connected(step.at); break;
            case Step::PartlyArrived: clock.PartlyArrived(step.at); break;
            case Step::Working: clock.Working(step.at); break;
            case Step::Worked: clock.Worked(step.at, false); break;
            case Step::WorkedHolding: clock.Worked(step.at, true); break;
            case Step::Replied: clock.Replied(); break;
            }
        }
        // Starting from `None` lets the cases without a deadline show that no reason is reported
        // either.
        Why why = Why::None;
        EXPECT_EQ(clock.DropAt(why), c.dropAt) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

// Collects what the filter would write to the log. Time is passed to the filter with the calls, so
// the tests step through its windows without waiting.
class ProxyServiceLogFilter : public ::testing::Test {
protected:
    std::vector<std::string> written;
    RepeatFilter::Settings settings;
    // The settings are read when the filter is made, so a test that wants others must set them
    // before this call. The filter writes into the fixture's `written`, which outlives it because
    // the tests keep the filter as a local.
    RepeatFilter Make() {
        return RepeatFilter([this](const std::string& line) { written.push_back(line); }, settings);
    }
};

TEST_F(ProxyServiceLogFilter, WritesAFewOfARepeatedLineAndCountsTheRest) {
    RepeatFilter filter = Make();
    // Of the five at times 0 to 4, three are written and two counted. The text for process 8 has a
    // count of its own, so it is written at once although process 7 has used up its three.
    for (std::uint64_t t = 0; t < 5; ++t) filter.Refusal("refused a connection of process 7", t);
    filter.Refusal("refused a connection of process 8", 5);
    EXPECT_EQ(written,
              (std::vector<std::string>{"refused a connection of process 7", "refused a connection of process 7",
                                        "refused a connection of process 7", "refused a connection of process 8"}));
    // The window opened with the first refusal at 0 and lasts 10 s, so 9999 is its last
    // millisecond and at 10000 the count is written.
    filter.Flush(9999);
    EXPECT_EQ(written.size(), 4u) << "the window is still open";
    filter.Flush(10000);
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written.back(), "refused a connection of process 7 (and 2 more like it within 10 s)");
    filter.Refusal("refused a connection of process 7", 10001);
    EXPECT_EQ(written.back(), "refused a connection of process 7") << "a new window writes it again";
    // The one refusal of the second window was written in full. A line "and 0 more" would be
    // noise, so the size stays at the five from before plus that one.
    filter.Flush(30000);
    EXPECT_EQ(written.size(), 6u) << "nothing was counted in that window, so nothing more is written";
}

TEST_F(ProxyServiceLogFilter, CountsTextsBeyondThoseItFollows) {
    settings.texts = 2;
    RepeatFilter filter = Make();
    // "a" and "b" take the two places, and "c" and "d" find none and go into one shared count. The
    // second "a" is still written, because its text has a place and is below its three lines.
    for (const char* line : {"a", "b", "c", "d", "a"}) filter.Refusal(line, 0);
    EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "a"}));
    // No time has passed, so the window is still open; `FlushAll` writes the counts regardless of
    // that.
    filter.FlushAll();
    EXPECT_EQ(written.back(), "2 other refusals within 10 s were only counted");
}

// However the refusals come, each is in the log exactly once: as a line of
// its own or in the count written after it.
TEST_F(ProxyServiceLogFilter, AccountsForEveryRefusalExactlyOnce) {
    settings.texts = 5;
    RepeatFilter filter = Make();
    std::map<std::string, std::uint64_t> reported;
    std::uint64_t total = 0;
    std::uint32_t seed = 12345;
    std::uint64_t now = 0;
    for (int i = 0; i < 20000; ++i) {
        // A small generator in unsigned 32-bit arithmetic, where overflow wraps by definition, so
        // the sequence is the same on each platform.
        seed = seed * 1103515245u + 12345u;
        // Steps of 0 to 39 ms put several hundred refusals into a window of 10 s, and the 20000 of
        // them spread over many windows.
        now += (seed >> 16) % 40;
        const std::string text = "refusal " + std::to_string((seed >> 8) % 9);
        filter.Refusal(text, now);
        ++reported[text];
        ++total;
        // Flushing just now and then lets windows also run out between two flushes, with a refusal
        // as the next call. The counts must survive that as well.
        if (i % 97 == 0) filter.Flush(now);
    }
    // Without this the counts of the windows still open would never be written, and the sum below
    // would fall short of `total`.
    filter.FlushAll();

    // These repeat the filter's wording exactly and must match a whole line. If the wording
    // changes, a count line is taken for a single refusal and the sum no longer agrees.
    const std::regex counted(R"((.*) \(and (\d+) more like it within 10 s\))");
    const std::regex others(R"((\d+) other refusals within 10 s were only counted)");
    std::map<std::string, std::uint64_t> logged;
    std::uint64_t other = 0;
    for (const std::string& line : written) {
        std::smatch m;
        // The log is turned back into numbers: "refusal 3 (and 12 more like it within 10 s)" adds
        // 12 to "refusal 3", a line about other refusals adds its number to `other`, and a plain
        // line adds one to its own text.
        if (std::regex_match(line, m, counted)) {
            logged[m[1]] += std::stoull(m[2]);
        } else if (std::regex_match(line, m, others)) {
            other += std::stoull(m[1]);
        } else {
            ++logged[line];
        }
    }
    std::uint64_t sum = other;
    for (const auto& [text, n] : logged) {
        // A text may have fewer in the log than were reported, since some may be in the shared
        // count, but never more. A text that was never reported reads as 0 here and fails.
        EXPECT_LE(n, reported[text]) << text;
        sum += n;
    }
    // Equality catches both mistakes: a refusal lost makes the sum too small, one both written and
    // counted makes it too large.
    EXPECT_EQ(sum, total);
    EXPECT_GT(other, 0u) << "nine texts for five places: some were counted together";
    EXPECT_LT(written.size(), total / 10) << "a flood is counted, not written";
}

// The log file never takes more than twice its size: at its size it is
// begun anew, the last one kept beside it.
TEST(ProxyServiceLogFile, RotatesAtItsSize) {
    // The random part of the name keeps test runs at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("livescan-log-" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "service.log").string();
    {
        // The inner block ends the log's life before the files are measured and read.
        proxy_service::RotatingLog log(path, proxy_service::kLeastLogBytes);
        ASSERT_TRUE(log.Open());
        // These lines come to some 400,000 characters, which has to be more than the log's size.
        // Otherwise there would be no ".1" file and `file_size` would throw below.
        for (int i = 0; i < 20000; ++i) log.Write("line " + std::to_string(i) + " of a flood");
    }
    const auto size = std::filesystem::file_size(path);
    const auto kept = std::filesystem::file_size(path + ".1");
    EXPECT_LE(size, proxy_service::kLeastLogBytes);
    EXPECT_LE(kept, proxy_service::kLeastLogBytes);
    // The longest line has 21 characters, so a log that begins anew when the next line no longer
    // fits stops less than one line short of its size; 64 leaves room for the line's ending.
    EXPECT_GT(kept, proxy_service::kLeastLogBytes - 64) << "filled before it was begun anew";
    {
        std::ifstream last(path);
        std::string line, final;
        while (std::getline(last, line)) final = line;
        EXPECT_EQ(final, "line 19999 of a flood") << "nothing lost at the end";
    }
    // Just one old file is kept: a rotation replaces ".1" and doesn't push it on to ".2".
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));

    // Opened again, it goes on from its size.
    {
        proxy_service::RotatingLog log(path, proxy_service::kLeastLogBytes);
        ASSERT_TRUE(log.Open());
        // The file still holds lines from the first run, so a text as long as the whole log
        // doesn't fit behind them and has to start a new file. Were the old size not counted on
        // opening, the text would be appended to those lines and ".1" would end up larger than the
        // check allows. The one byte granted there is the line feed after the text.
        log.Write(std::string(proxy_service::kLeastLogBytes, 'x'));
        log.Write("after");
    }
    EXPECT_LE(std::filesystem::file_size(path + ".1"), proxy_service::kLeastLogBytes + 1);
    // By now the stream and both logs are closed, which Windows requires before their files can be
    // removed.
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace livescan
