// The SBI face: discovery, device information, both captures and the
// stream, with the fields MOSIP-style clients read, the hash chain, and the
// published error codes for a busy reader, a missing one and no finger.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "base64_decode.h"
#include "body_streams.h"
#include "encoding.h"
#include "http_client.h"
#include "livescan_image.h"
#include "sbi_api.h"
#include "service_fixture.h"

namespace livescan::service::testing {
namespace {

using nlohmann::json;

std::string Own(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

RawResponse Sbi(ServiceUnderTest& service, const std::string& verb, const std::string& path, const std::string& body) {
    return Exchange(service.Port(), Request(verb, path, service.Port(), {{"Origin", Own(service.Port())}}, body),
                    10000);
}

TEST(Sbi, DiscoveryAndDeviceInformation) {
    ServiceUnderTest service;
    const RawResponse discovery = Sbi(service, "MOSIPDISC", "/device", R"({"type":"Finger"})");
    ASSERT_EQ(discovery.status, 200);
    EXPECT_EQ(discovery.Header("cache-control"), "no-store");
    EXPECT_EQ(discovery.Header("location"), Own(service.Port()));
    const json devices = json::parse(discovery.body);
    ASSERT_EQ(devices.size(), 2u);
    const json& device = devices[0];
    EXPECT_EQ(device["deviceId"], "SIM-A");
    EXPECT_EQ(device["deviceStatus"], "Ready");
    EXPECT_EQ(device["certification"], "L0");
    EXPECT_EQ(device["callbackId"], Own(service.Port()));
    EXPECT_EQ(device["deviceSubId"], json::array({"0"}));
    EXPECT_EQ(device["specVersion"], json::array({"0.9.5"}));
    EXPECT_EQ(device["error"]["errorCode"], "0");
    // The digital ID is unsigned: the bare base64url of its JSON.
    const json digital = json::parse(FromBase64(device["digitalId"]));
    EXPECT_EQ(digital["serialNo"], "SIM-A");
    EXPECT_EQ(digital["type"], "Finger");
    EXPECT_EQ(digital["deviceSubType"], "Single");
    // Other kinds of device: none here.
    EXPECT_EQ(json::parse(Sbi(service, "MOSIPDISC", "/device", R"({"type":"Iris"})").body).size(), 0u);
    EXPECT_EQ(json::parse(Sbi(service, "MOSIPDISC", "/device", R"({"type":"Biometric Device"})").body).size(), 2u);

    const json infos = json::parse(Sbi(service, "MOSIPDINFO", "/info", "").body);
    ASSERT_EQ(infos.size(), 2u);
    const json info = json::parse(FromBase64(infos[1]["deviceInfo"]));
    EXPECT_EQ(info["deviceId"], "SIM-B");
    EXPECT_EQ(info["deviceStatus"], "Ready");
    EXPECT_EQ(info["purpose"], "Registration");
    EXPECT_EQ(info["env"], "Developer");
    EXPECT_EQ(infos[1]["error"]["errorCode"], "0");
}

TEST(Sbi, RegistrationCaptureGivesAnUnsignedRecordInItsHashChain) {
    ServiceUnderTest service({}, {}, {}, true);
    service.port.SetQualities({20, 55, 81});
    const RawResponse response = Sbi(service, "RCAPTURE", "/capture", R"({
        "env":"Staging","purpose":"Registration","specVersion":"0.9.5","timeout":"10000",
        "captureTime":"2026-01-01T10:00:00.000Z","transactionId":"tx-0001",
        "bio":[{"type":"Finger","count":"1","bioSubType":["Left IndexFinger"],"requestedScore":"80",
                "deviceId":"SIM-B","deviceSubId":"0","previousHash":""}],
        "customOpts":{"a":"b"}})");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("cache-control"), "no-store");
    const json answer = json::parse(response.body);
    const json& entry = answer["biometrics"][0];
    EXPECT_EQ(entry["error"]["errorCode"], "0");
    EXPECT_FALSE(entry.contains("sessionKey"));
    const std::string token = entry["data"];
    const auto dot1 = token.find('.');
    const auto dot2 = token.find('.', dot1 + 1);
    ASSERT_NE(dot2, std::string::npos);
    EXPECT_EQ(dot2, token.size() - 1) << "an unsecured token ends with an empty signature";
    EXPECT_EQ(json::parse(FromBase64(token.substr(0, dot1)))["alg"], "none");
    const json data = json::parse(FromBase64(token.substr(dot1 + 1, dot2 - dot1 - 1)));
    EXPECT_EQ(data["bioType"], "Finger");
    EXPECT_EQ(data["bioSubType"], "Left IndexFinger");
    EXPECT_EQ(data["purpose"], "Registration");
    EXPECT_EQ(data["env"], "Staging");
    EXPECT_EQ(data["transactionId"], "tx-0001");
    EXPECT_EQ(data["requestedScore"], "80");
    EXPECT_EQ(data["qualityScore"], "81");
    EXPECT_EQ(data["deviceCode"], "SIM-B");
    EXPECT_EQ(json::parse(FromBase64(data["digitalId"]))["serialNo"], "SIM-B");
    // The record: ISO/IEC 19794-4:2011, JPEG 2000 lossless, the finger's
    // position and the score.
    const std::string iso = FromBase64(data["bioValue"]);
    LSI_IsoRecord* record = nullptr;
    ASSERT_EQ(
        LSI_ReadIsoRecord(reinterpret_cast<const unsigned char*>(iso.data()), static_cast<int>(iso.size()), &record),
        LSI_OK)
        << LSI_LastErrorDetail();
    EXPECT_EQ(record->edition, 2011);
    EXPECT_EQ(record->compression, LSI_COMPRESSION_JPEG2000);
    EXPECT_EQ(record->views[0].position, 7);
    EXPECT_EQ(record->views[0].quality, 81);
    LSI_FreeIsoRecord(record);
    // The chain: the first capture's previous hash is the hash of nothing.
    const std::vector<std::uint8_t> bytes(iso.begin(), iso.end());
    EXPECT_EQ(entry["hash"], Sha256Hex(Sha256Hex(std::string()) + Sha256Hex(bytes.data(), bytes.size())));
    EXPECT_EQ(entry["hash"], SbiHash("", bytes));
    EXPECT_EQ(SbiHash("ABC", bytes), Sha256Hex("ABC" + Sha256Hex(bytes.data(), bytes.size())));
}

TEST(Sbi, AuthenticationCaptureCarriesWsqAndSaysItIsNotEncrypted) {
    ServiceUnderTest service({}, {}, {}, true);
    service.port.SetQualities({70});
    const json answer = json::parse(
        Sbi(service, "CAPTURE", "/capture",
            R"({"env":"Developer","purpose":"Auth","transactionId":"auth-1","domainUri":"https://auth.example",
                "timeout":5000,"bio":[{"type":"Finger","count":1,"requestedScore":60,"previousHash":"AB12"}]})")
            .body);
    const json& entry = answer["biometrics"][0];
    ASSERT_EQ(entry["error"]["errorCode"], "0") << answer.dump();
    EXPECT_EQ(entry["sessionKey"], "");
    EXPECT_EQ(entry["thumbprint"], "");
    const std::string token = entry["data"];
    const auto dot1 = token.find('.');
    const json data = json::parse(FromBase64(token.substr(dot1 + 1, token.size() - dot1 - 2)));
    EXPECT_EQ(data["purpose"], "Auth");
    EXPECT_EQ(data["domainUri"], "https://auth.example");
    EXPECT_EQ(data["bioSubType"], "UNKNOWN");
    const std::string iso = FromBase64(data["bioValue"]);
    LSI_IsoRecord* record = nullptr;
    ASSERT_EQ(
        LSI_ReadIsoRecord(reinterpret_cast<const unsigned char*>(iso.data()), static_cast<int>(iso.size()), &record),
        LSI_OK);
    EXPECT_EQ(record->compression, LSI_COMPRESSION_WSQ);
    LSI_FreeIsoRecord(record);
    EXPECT_EQ(entry["hash"], SbiHash("AB12", std::vector<std::uint8_t>(iso.begin(), iso.end())));
}

TEST(Sbi, ErrorsBusyNoDeviceNoFinger) {
    ServiceUnderTest service;
    const char* request = R"({"transactionId":"tx-0002","timeout":20000,
                              "bio":[{"type":"Finger","count":1,"requestedScore":100,"deviceId":"SIM-A"}]})";
    service.port.SetQualities({10});
    auto first = std::async(std::launch::async, [&] { return Sbi(service, "RCAPTURE", "/capture", request); });
    ASSERT_TRUE(service.port.WaitForCapture(5000));
    EXPECT_NE(Sbi(service, "RCAPTURE", "/capture", request).body.find("\"errorCode\":\"111\""), std::string::npos);
    const json discovery = json::parse(Sbi(service, "MOSIPDISC", "/device", "{}").body);
    EXPECT_EQ(discovery[0]["deviceStatus"], "Busy");
    service.readers.Cancel("SIM-A");
    EXPECT_NE(first.get().body.find("\"errorCode\":\"502\""), std::string::npos);

    service.port.SetQualities({0}, 0x01);
    EXPECT_NE(Sbi(service, "RCAPTURE", "/capture",
                  R"({"transactionId":"tx-0003","timeout":100,"bio":[{"type":"Finger","count":1}]})")
                  .body.find("\"errorCode\":\"101\""),
              std::string::npos);
    EXPECT_NE(Sbi(service, "RCAPTURE", "/capture",
                  R"({"transactionId":"tx-0003","bio":[{"type":"Finger","count":1,"deviceId":"SIM-Z"}]})")
                  .body.find("\"errorCode\":\"106\""),
              std::string::npos);
    service.port.SetReaders({});
    EXPECT_NE(Sbi(service, "RCAPTURE", "/capture", R"({"transactionId":"tx-0003","bio":[{"type":"Finger","count":1}]})")
                  .body.find("\"errorCode\":\"202\""),
              std::string::npos);
    EXPECT_NE(Sbi(service, "STREAM", "/stream", "{}").body.find("\"errorCode\":\"202\""), std::string::npos);
    EXPECT_EQ(json::parse(Sbi(service, "MOSIPDISC", "/device", "{}").body).size(), 0u);
}

TEST(Sbi, StreamIsTheSamePreviewAndEndsAtItsTimeout) {
    ServiceUnderTest service;
    const std::uint16_t port = service.Port();
    Connection stream(port);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream.Send(Request("STREAM", "/stream", port, {{"Origin", Own(port)}},
                                    R"({"deviceId":"SIM-A","deviceSubId":"0","timeout":"600"})")));
    std::string raw;
    while (raw.find("--livescanframe--") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        raw += stream.ReadSome(1, 100);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(raw.find("multipart/x-mixed-replace"), std::string::npos);
    EXPECT_NE(raw.find("Content-Type: image/jpeg"), std::string::npos);
    EXPECT_NE(raw.find("--livescanframe--"), std::string::npos);
    EXPECT_GE(seconds, 0.5);
    EXPECT_LT(seconds, 3.0);
}

TEST(Encodings, KnownAnswers) {
    EXPECT_EQ(Sha256Hex(std::string()), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(Sha256Hex(std::string("abc")), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(Sha256Hex(std::string("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0");
    // Every length around the block's padding edge gives a digest of its own.
    std::set<std::string> digests;
    for (int n = 50; n < 70; ++n) digests.insert(Sha256Hex(std::string(static_cast<std::size_t>(n), 'x')));
    EXPECT_EQ(digests.size(), 20u);
    EXPECT_EQ(Base64(std::string("")), "");
    EXPECT_EQ(Base64(std::string("f")), "Zg==");
    EXPECT_EQ(Base64(std::string("fo")), "Zm8=");
    EXPECT_EQ(Base64(std::string("foobar")), "Zm9vYmFy");
    EXPECT_EQ(Base64Url(std::string("\xfb\xff", 2)), "-_8");
    EXPECT_EQ(Base64Url(std::string("fo")), "Zm8");
}

}  // namespace
}  // namespace livescan::service::testing
