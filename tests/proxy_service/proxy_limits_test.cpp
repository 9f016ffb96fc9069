// The proxy service's bounds on its clients (tools/proxy_service): how many
// connections a process may hold, when the service stops waiting for a
// connection, and how refusals are counted in its log.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "connection_rules.h"
#include "repeat_filter.h"

namespace livescan {
namespace {

using proxy_service::ConnectionClock;
using proxy_service::ProcessQuota;
using proxy_service::RepeatFilter;
using proxy_service::ServiceLimits;
using Why = ConnectionClock::Why;

TEST(ProxyServiceQuota, OneProcessAtItsMostLeavesTheOthersTheirs) {
    ProcessQuota quota(4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(quota.Admit(100)) << i;
    EXPECT_FALSE(quota.Admit(100));
    EXPECT_FALSE(quota.Admit(100));
    EXPECT_EQ(quota.Held(100), 4) << "a refusal counts nothing";
    EXPECT_TRUE(quota.Admit(200));
    quota.Release(100);
    EXPECT_TRUE(quota.Admit(100)) << "a connection that ended gives its place back";
    EXPECT_FALSE(quota.Admit(100));
    quota.Release(300);  // never admitted: nothing changes
    EXPECT_EQ(quota.Held(200), 1);

    ProcessQuota none(0);
    EXPECT_FALSE(none.Admit(1));
    EXPECT_EQ(none.Held(1), 0);
}

// One connection's life as a timeline, and when the service would drop it.
struct Step {
    enum What { Connected, PartlyArrived, Working, Worked, WorkedHolding, Replied } what;
    std::uint64_t at;
};

struct ClockCase {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::uint64_t> dropAt;
    Why why;
};

TEST(ProxyServiceClock, DropsOnlyConnectionsThatKeepTheServiceWaiting) {
    const ServiceLimits limits;  // 5000 ms to open a device, 5000 ms to finish a request or take a reply
    ASSERT_EQ(limits.openWithinMs, 5000u);
    ASSERT_EQ(limits.requestWithinMs, 5000u);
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
        Why why = Why::None;
        EXPECT_EQ(clock.DropAt(why), c.dropAt) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

class ProxyServiceLogFilter : public ::testing::Test {
protected:
    std::vector<std::string> written;
    RepeatFilter::Settings settings;
    RepeatFilter Make() {
        return RepeatFilter([this](const std::string& line) { written.push_back(line); }, settings);
    }
};

TEST_F(ProxyServiceLogFilter, WritesAFewOfARepeatedLineAndCountsTheRest) {
    RepeatFilter filter = Make();
    for (std::uint64_t t = 0; t < 5; ++t) filter.Refusal("refused a connection of process 7", t);
    filter.Refusal("refused a connection of process 8", 5);
    EXPECT_EQ(written,
              (std::vector<std::string>{"refused a connection of process 7", "refused a connection of process 7",
                                        "refused a connection of process 7", "refused a connection of process 8"}));
    filter.Flush(9999);
    EXPECT_EQ(written.size(), 4u) << "the window is still open";
    filter.Flush(10000);
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written.back(), "refused a connection of process 7 (and 2 more like it within 10 s)");
    filter.Refusal("refused a connection of process 7", 10001);
    EXPECT_EQ(written.back(), "refused a connection of process 7") << "a new window writes it again";
    filter.Flush(30000);
    EXPECT_EQ(written.size(), 6u) << "nothing was counted in that window, so nothing more is written";
}

TEST_F(ProxyServiceLogFilter, CountsTextsBeyondThoseItFollows) {
    settings.texts = 2;
    RepeatFilter filter = Make();
    for (const char* line : {"a", "b", "c", "d", "a"}) filter.Refusal(line, 0);
    EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "a"}));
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
        seed = seed * 1103515245u + 12345u;
        now += (seed >> 16) % 40;
        const std::string text = "refusal " + std::to_string((seed >> 8) % 9);
        filter.Refusal(text, now);
        ++reported[text];
        ++total;
        if (i % 97 == 0) filter.Flush(now);
    }
    filter.FlushAll();

    const std::regex counted(R"((.*) \(and (\d+) more like it within 10 s\))");
    const std::regex others(R"((\d+) other refusals within 10 s were only counted)");
    std::map<std::string, std::uint64_t> logged;
    std::uint64_t other = 0;
    for (const std::string& line : written) {
        std::smatch m;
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
        EXPECT_LE(n, reported[text]) << text;
        sum += n;
    }
    EXPECT_EQ(sum, total);
    EXPECT_GT(other, 0u) << "nine texts for five places: some were counted together";
    EXPECT_LT(written.size(), total / 10) << "a flood is counted, not written";
}

}  // namespace
}  // namespace livescan
