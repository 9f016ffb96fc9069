// The cache of master prints: a print comes back bit for bit, a file that is
// not whole or not exactly this build's print is never taken, writers and
// readers at once leave only whole files, the folder keeps a bounded count,
// and LIVESCAN_SIM_CACHE chooses the folder or turns the cache off. Most
// cases use a drawn finger with made-up ridges: the cache never grows one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/master_print_cache.h"
#include "sim/scoped_variable.h"

namespace livescan::sim {
namespace {

namespace fs = std::filesystem;

class MasterPrintCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named for the test and this run: runs of other build trees may be
        // under way at the same time.
        folder_ = fs::temp_directory_path() /
                  (std::string("livescan-cache-test-") + test->name() + "-" + std::to_string(std::random_device{}()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ForgetMasterPrints();
    }
    void TearDown() override {
        ForgetMasterPrints();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string Folder() const { return folder_.u8string(); }
    fs::path FileOf(std::uint32_t seed) const { return folder_ / CachedMasterPrintName(seed); }

    // The finger of `seed` as drawn, with ridges of a pattern of `tone`'s.
    static MasterPrint FakePrint(std::uint32_t seed, float tone = 0.25f) {
        MasterPrint print = DrawMasterPrint(seed);
        print.ridges.resize(static_cast<std::size_t>(print.width) * print.height);
        for (std::size_t i = 0; i < print.ridges.size(); ++i)
            print.ridges[i] = tone * static_cast<float>(static_cast<int>(i % 9) - 4) / 4.0f;
        return print;
    }
    static bool SameRidges(const MasterPrint& a, const MasterPrint& b) {
        return a.width == b.width && a.height == b.height && a.ridges.size() == b.ridges.size() &&
               std::memcmp(a.ridges.data(), b.ridges.data(), a.ridges.size() * sizeof(float)) == 0;
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(folder_))
            names.push_back(e.path().filename().u8string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path folder_;
};

TEST_F(MasterPrintCacheTest, AStoredPrintComesBackBitForBitUnderItsSeedsName) {
    const MasterPrint print = FakePrint(7);
    EXPECT_FALSE(LoadCachedMasterPrint(Folder(), 7)) << "nothing stored yet";
    ASSERT_TRUE(StoreCachedMasterPrint(Folder(), 7, print));
    EXPECT_EQ(Files(), std::vector<std::string>{CachedMasterPrintName(7)}) << "one whole file, no temporary left";
    EXPECT_EQ(CachedMasterPrintName(7).rfind("finger-7-", 0), 0u);
    const std::optional<MasterPrint> loaded = LoadCachedMasterPrint(Folder(), 7);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(SameRidges(*loaded, print));
    EXPECT_EQ(loaded->pattern, print.pattern);
    EXPECT_EQ(DrawnDigest(*loaded), DrawnDigest(print));
    EXPECT_FALSE(LoadCachedMasterPrint(Folder(), 8)) << "another seed's";
}

TEST_F(MasterPrintCacheTest, AFileThatIsNotExactlyThisBuildsPrintIsNeverTaken) {
    const MasterPrint print = FakePrint(11);
    ASSERT_TRUE(StoreCachedMasterPrint(Folder(), 11, print));
    std::vector<char> whole(static_cast<std::size_t>(fs::file_size(FileOf(11))));
    std::ifstream(FileOf(11), std::ios::binary).read(whole.data(), static_cast<std::streamsize>(whole.size()));
    auto write = [&](const std::vector<char>& bytes) {
        std::ofstream(FileOf(11), std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    struct Damage {
        const char* what;
        std::size_t at;  // a byte flipped, from the file's start
    };
    const std::size_t header = whole.size() - print.ridges.size() * sizeof(float);
    for (const Damage& d : {Damage{"magic", 0}, Damage{"generator", 8}, Damage{"seed", 16}, Damage{"width", 20},
                            Damage{"drawn digest", 32}, Damage{"checksum", 40}, Damage{"first ridge value", header},
                            Damage{"last ridge value", whole.size() - 1}}) {
        std::vector<char> bytes = whole;
        bytes[d.at] = static_cast<char>(bytes[d.at] ^ 0x10);
        write(bytes);
        EXPECT_FALSE(LoadCachedMasterPrint(Folder(), 11)) << d.what;
    }
    for (std::size_t size : {std::size_t{0}, header, whole.size() - 1}) {
        write(std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_FALSE(LoadCachedMasterPrint(Folder(), 11)) << "cut to " << size << " bytes";
    }
    std::vector<char> longer = whole;
    longer.push_back(0);
    write(longer);
    EXPECT_FALSE(LoadCachedMasterPrint(Folder(), 11)) << "a byte too many";
    write(whole);
    EXPECT_TRUE(LoadCachedMasterPrint(Folder(), 11)) << "the file as written";

    // Another finger's print under this seed's name: its drawn digest is
    // not this finger's.
    ASSERT_TRUE(StoreCachedMasterPrint(Folder(), 11, FakePrint(12)));
    EXPECT_FALSE(LoadCachedMasterPrint(Folder(), 11));
    // Values no growth gives, under a valid checksum.
    MasterPrint wild = FakePrint(11);
    wild.ridges[1000] = 2.0f;
    ASSERT_TRUE(StoreCachedMasterPrint(Folder(), 11, wild));
    EXPECT_FALSE(LoadCachedMasterPrint(Folder(), 11));
    wild.ridges[1000] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(StoreCachedMasterPrint(Folder(), 11, wild));
    EXPECT_FALSE(LoadCachedMasterPrint(Folder(), 11));
}

TEST_F(MasterPrintCacheTest, WritersAndReadersAtOnceSeeOnlyWholePrints) {
    const MasterPrint a = FakePrint(3, 0.25f), b = FakePrint(3, 0.75f);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) StoreCachedMasterPrint(Folder(), 3, (i + t) % 2 ? a : b);
        });
    }
    threads.emplace_back([&] {
        while (!done) {
            if (std::optional<MasterPrint> p = LoadCachedMasterPrint(Folder(), 3)) {
                ++found;
                if (!SameRidges(*p, a) && !SameRidges(*p, b)) ++wrong;
            }
        }
    });
    threads[0].join();
    threads[1].join();
    done = true;
    threads[2].join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(found, 0);
    EXPECT_EQ(Files(), std::vector<std::string>{CachedMasterPrintName(3)});
}

TEST_F(MasterPrintCacheTest, TheFolderKeepsTheMostRecentPrintsOnly) {
    const int stored = kKeptPrints + 3;
    for (int seed = 1; seed <= stored; ++seed)
        ASSERT_TRUE(StoreCachedMasterPrint(Folder(), static_cast<std::uint32_t>(seed), FakePrint(seed)));
    EXPECT_EQ(Files().size(), static_cast<std::size_t>(kKeptPrints));
    EXPECT_TRUE(LoadCachedMasterPrint(Folder(), static_cast<std::uint32_t>(stored))) << "the latest is kept";
    // Files other than prints are no business of the cache.
    std::ofstream(fs::path(Folder()) / "notes.txt") << "kept";
    ASSERT_TRUE(StoreCachedMasterPrint(Folder(), 1000, FakePrint(1000)));
    EXPECT_TRUE(fs::exists(fs::path(Folder()) / "notes.txt"));
}

TEST_F(MasterPrintCacheTest, TheVariableChoosesTheFolderOrTurnsTheCacheOff) {
    const std::string nested = (fs::path(Folder()) / "a" / "b").u8string();
    ScopedVariable cache("LIVESCAN_SIM_CACHE", nested.c_str());
    EXPECT_EQ(MasterPrintCacheFolder(), nested);
    EXPECT_TRUE(fs::is_directory(nested)) << "made with its parents";
    cache.Set("off");
    EXPECT_EQ(MasterPrintCacheFolder(), "");
#ifdef _WIN32
    ScopedVariable local("LOCALAPPDATA", Folder().c_str());
    cache.Set(nullptr);
    EXPECT_EQ(MasterPrintCacheFolder(), Folder() + "/livescan/fingers");
#else
    ScopedVariable xdg("XDG_CACHE_HOME", Folder().c_str());
    cache.Set(nullptr);
    EXPECT_EQ(MasterPrintCacheFolder(), Folder() + "/livescan/fingers");
    xdg.Set("relative/folder");
    ScopedVariable home("HOME", Folder().c_str());
    EXPECT_EQ(MasterPrintCacheFolder(), Folder() + "/.cache/livescan/fingers") << "XDG_CACHE_HOME must be absolute";
#endif
}

TEST_F(MasterPrintCacheTest, AFingerIsGrownOnceThenComesFromTheFolder) {
    ScopedVariable cache("LIVESCAN_SIM_CACHE", Folder().c_str());
    EXPECT_FALSE(PreloadMasterPrint(5)) << "neither held nor in the folder";
    const std::shared_ptr<const MasterPrint> grown = MasterPrintFor(5);
    EXPECT_EQ(MasterPrintFor(5), grown) << "held";
    EXPECT_TRUE(fs::exists(FileOf(5))) << "written";
    ForgetMasterPrints();
    EXPECT_TRUE(PreloadMasterPrint(5));
    const std::shared_ptr<const MasterPrint> loaded = MasterPrintFor(5);
    EXPECT_NE(loaded, grown);
    EXPECT_TRUE(SameRidges(*loaded, *grown));

    cache.Set("off");
    ForgetMasterPrints();
    EXPECT_FALSE(PreloadMasterPrint(5)) << "the folder is not looked at";
}

TEST_F(MasterPrintCacheTest, ThreadsAskingForOneFingerAtOnceGetOnePrint) {
    ScopedVariable cache("LIVESCAN_SIM_CACHE", "off");
    std::shared_ptr<const MasterPrint> got[3];
    std::vector<std::thread> threads;
    for (auto& print : got) threads.emplace_back([&print] { print = MasterPrintFor(9); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[1], got[2]);
}

}  // namespace
}  // namespace livescan::sim
