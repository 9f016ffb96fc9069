// The program around the HTTP side: its options and configuration file,
// the token it makes once, the port it takes from its range, the line on
// its standard output and the port file, and its end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_capture_port.h"
#include "http_client.h"
#include "listen_socket.h"
#include "service_app.h"
#include "service_files.h"
#include "service_fixture.h"
#include "service_options.h"

namespace livescan::service::testing {
namespace {

std::string TempFolder() {
    char pattern[] = "/tmp/livescan-service-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

TEST(ServiceOptionsTest, CommandLine) {
    struct Good {
        std::vector<std::string> arguments;
        std::function<void(const ServiceOptions&)> check;
    };
    const std::vector<Good> good = {
        {{}, [](const ServiceOptions& o) { EXPECT_EQ(o.port, -1); }},
        {{"--port", "4510"}, [](const ServiceOptions& o) { EXPECT_EQ(o.port, 4510); }},
        {{"--port=0"}, [](const ServiceOptions& o) { EXPECT_EQ(o.port, 0); }},
        {{"--library", "/opt/x/liblivescan-sim.so.1"},
         [](const ServiceOptions& o) { EXPECT_EQ(o.library, "/opt/x/liblivescan-sim.so.1"); }},
        {{"--allow-origin", "https://A.example", "--allow-origin=https://b.example:8443"},
         [](const ServiceOptions& o) {
             EXPECT_EQ(o.allowedOrigins, (std::vector<std::string>{"https://a.example", "https://b.example:8443"}));
         }},
        {{"--require-token", "--native-clients"},
         [](const ServiceOptions& o) { EXPECT_TRUE(o.requireToken && o.nativeClients); }},
        {{"--config", "/etc/x.conf"}, [](const ServiceOptions& o) { EXPECT_EQ(o.configPath, "/etc/x.conf"); }},
        {{"--max-deadline-ms", "30000", "--good-quality", "70"},
         [](const ServiceOptions& o) { EXPECT_TRUE(o.maxDeadlineMs == 30000 && o.goodQuality == 70); }},
        {{"--help"}, [](const ServiceOptions& o) { EXPECT_TRUE(o.help); }},
    };
    for (const Good& c : good) {
        ServiceOptions options;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(c.arguments, options, error)) << error;
        c.check(options);
    }
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--port", "70000"}, "--port must be from 0 to 65535"},
        {{"--port"}, "--port needs a value"},
        {{"--allow-origin", "enrol.example.org"}, "not an origin"},
        {{"--allow-origin", "https://a.example/path"}, "not an origin"},
        {{"--max-deadline-ms", "94608000000"}, "--max-deadline-ms must be from 1000 to 600000"},
        {{"--frobnicate", "1"}, "unknown setting frobnicate"},
        {{"stray"}, "unexpected argument stray"},
    };
    for (const auto& [arguments, expected] : bad) {
        ServiceOptions options;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(arguments, options, error));
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

TEST(ServiceOptionsTest, ConfigurationFileUnderTheCommandLine) {
    const std::string file =
        "# the integrator's settings\n"
        "port = 4520\n"
        "allow-origin = https://enrol.example.org\n"
        "allow-origin = https://kiosk.example.org   # the second desk\n"
        "require-token = yes\n"
        "library = /usr/lib/liblivescan.so.1\n"
        "\n"
        "sbi-env = Staging\n";
    ServiceOptions commandLine;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--port", "4530", "--allow-origin", "https://c.example"}, commandLine, error));
    ServiceOptions options;
    ASSERT_TRUE(ApplyConfiguration(file, "service.conf", options, commandLine, error)) << error;
    EXPECT_EQ(options.port, 4530);
    EXPECT_EQ(options.allowedOrigins, (std::vector<std::string>{"https://enrol.example.org",
                                                                "https://kiosk.example.org", "https://c.example"}));
    EXPECT_TRUE(options.requireToken);
    EXPECT_EQ(options.library, "/usr/lib/liblivescan.so.1");
    EXPECT_EQ(options.sbiEnv, "Staging");

    ServiceOptions again;
    EXPECT_FALSE(ApplyConfiguration("port = 4520\nrequire-token = perhaps\n", "service.conf", again, {}, error));
    EXPECT_EQ(error, "service.conf:2: require-token must be yes or no");
    EXPECT_FALSE(ApplyConfiguration("just words\n", "service.conf", again, {}, error));
    EXPECT_EQ(error, "service.conf:1: expected key = value");
}

TEST(ServiceFilesTest, TokenIsMadeOnceAndKeptFromOthers) {
    const std::string folder = TempFolder();
    const std::string path = folder + "/deeper/service-token";
    std::string token, error;
    ASSERT_TRUE(LoadOrMakeToken(path, token, error)) << error;
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string again;
    ASSERT_TRUE(LoadOrMakeToken(path, again, error));
    EXPECT_EQ(again, token);
    std::string other;
    ASSERT_TRUE(LoadOrMakeToken(folder + "/other-token", other, error));
    EXPECT_NE(other, token);
}

TEST(ServiceFilesTest, PortsAreTakenFromTheRangeInOrder) {
    std::string error;
    ListenSocket first = OpenLoopbackListener(0, 0, 0, error);
    ASSERT_TRUE(first.valid) << error;
    // The next port of a range that starts at a taken one.
    const std::uint16_t taken = first.port;
    ListenSocket next = OpenLoopbackListener(0, taken, static_cast<std::uint16_t>(taken + 20), error);
    ASSERT_TRUE(next.valid) << error;
    EXPECT_GT(next.port, taken);
    ListenSocket none = OpenLoopbackListener(0, taken, taken, error);
    EXPECT_FALSE(none.valid);
    EXPECT_NE(error.find("no free port from"), std::string::npos);
    CloseListener(first);
    CloseListener(next);
}

TEST(ServiceAppTest, ListensSaysWhereWritesThePortFileAndEnds) {
    const std::string folder = TempFolder();
    ServiceOptions options;
    options.port = 0;
    options.portFile = folder + "/run/service.json";
    options.tokenFile = folder + "/service-token";
    options.allowedOrigins = {"https://enrol.example.org"};
    FakeCapturePort port;
    port.SetReaders({FakeCapturePort::Reader("SIM-A")});
    FakeForms forms;
    std::vector<std::string> lines;
    std::mutex guard;
    RefusalLog log([&](const std::string& line) {
        std::lock_guard<std::mutex> hold(guard);
        lines.push_back(line);
    });
    StopSignal stop;
    std::promise<std::uint16_t> listening;
    std::string standardOutput;
    AppHooks hooks;
    hooks.standardOutput = [&](const std::string& line) { standardOutput = line; };
    hooks.started = [&](std::uint16_t p) { listening.set_value(p); };
    auto run = std::async(std::launch::async, [&] { return RunService(options, port, forms, log, stop, hooks); });
    const std::uint16_t chosen = listening.get_future().get();
    EXPECT_EQ(standardOutput, "listening on 127.0.0.1:" + std::to_string(chosen));

    std::string text;
    ASSERT_TRUE(ReadTextFile(options.portFile, text));
    const nlohmann::json file = nlohmann::json::parse(text);
    EXPECT_EQ(file["port"], chosen);
    EXPECT_EQ(file["url"], "http://127.0.0.1:" + std::to_string(chosen) + "/");
    EXPECT_FALSE(file.contains("token"));
    std::string token, error;
    ASSERT_TRUE(LoadOrMakeToken(options.tokenFile, token, error));
    EXPECT_EQ(text.find(token), std::string::npos) << "the port file must not give the token away";

    const RawResponse readers =
        Exchange(chosen, Request("GET", "/api/readers", chosen, {{"Origin", "https://enrol.example.org"}}));
    EXPECT_EQ(readers.status, 200);
    EXPECT_NE(readers.body.find("SIM-A"), std::string::npos);
    const RawResponse native = Exchange(chosen, Request("MOSIPDISC", "/device", chosen, {{"X-Livescan-Token", token}}));
    EXPECT_EQ(native.status, 200);

    stop.Request();
    EXPECT_EQ(run.get(), 0);
    EXPECT_FALSE(ReadTextFile(options.portFile, text)) << "the port file outlived the service";
    EXPECT_FALSE(Connection(chosen).Connected());
}

}  // namespace
}  // namespace livescan::service::testing
