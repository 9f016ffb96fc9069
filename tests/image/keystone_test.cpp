// Keystone correction of the 400 x 302 frame: the pipeline's path at the
// kernel level the processor runs against the step-by-step definition, the
// positions it must produce, and the library's row-pass maps (every level is
// held to the definition in frame_pipeline_test.cpp).
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/frame_ops.h"
#include "image/frame_pipeline.h"
#include "image/keystone.h"
#include "image/keystone_maps.h"
#include "image/reference_stages.h"

namespace livescan {
namespace {

using Image = std::vector<std::uint8_t>;

constexpr int kSourceBytes = kKeystoneSourceWidth * kKeystoneSourceHeight;

Image Random(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Image image(size);
    for (auto& p : image) p = static_cast<std::uint8_t>(random());
    return image;
}

Image KeystoneOf(const Image& source) {
    Image out(kOutputBytes, 0xA5);
    KeystoneToOutput(source.data(), OutputRows{out.data(), false}, nullptr, false);
    return out;
}

TEST(KeystoneTest, SameBytesAsTheDefinitionOnRandomFrames) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const Image source = Random(kSourceBytes, seed);
        EXPECT_EQ(KeystoneOf(source), reference::Keystone(source)) << "seed " << seed;
    }
}

// Runs the correction on frames whose pixels spell out their own column and
// row, one byte at a time, so that every copied pixel can be traced back;
// the row pass's maps give the source pixel of each byte of plane A.
class KeystoneTraceTest : public ::testing::Test {
protected:
    // A position in the source frame. Both parts can exceed 255, which is why one byte per pixel
    // is not enough to carry them.
    struct Origin {
        int column, row;
        bool operator==(const Origin& o) const { return column == o.column && row == o.row; }
    };

    void SetUp() override {
        Image parts[4];
        for (int part = 0; part < 4; ++part) {
            Image source(kSourceBytes);
            for (int r = 0; r < kKeystoneSourceHeight; ++r) {
                for (int c = 0; c < kKeystoneSourceWidth; ++c) {
                    const int v = part < 2 ? c : r;
                    source[r * kKeystoneSourceWidth + c] = static_cast<std::uint8_t>(part % 2 == 0 ? v & 255 : v >> 8);
                }
            }
            parts[part] = KeystoneOf(source);
        }
        auto decode = [](Image(&p)[4], std::size_t n) {
            return Origin{p[0][n] + 256 * p[1][n], p[2][n] + 256 * p[3][n]};
        };
        for (std::size_t n = 0; n < kOutputBytes; ++n) output.push_back(decode(parts, n));
        const KeystoneMaps& maps = TheKeystoneMaps();
        for (int r = 0; r < kKeystoneSourceHeight; ++r) {
            for (int x = 0; x < kKeystonePlaneWidth; ++x) {
                const int at = static_cast<int>(maps.pixel[r][x]);
                corrected.push_back(Origin{at % kKeystoneSourceWidth, at / kKeystoneSourceWidth});
            }
        }
    }

    Origin Output(int x, int y) const { return output[y * kOutputWidth + x]; }
    Origin Corrected(int x, int r) const { return corrected[r * 300 + x]; }

    std::vector<Origin> output;     // source pixel of each output pixel (gap rows excepted)
    std::vector<Origin> corrected;  // source pixel of each byte of plane A
};

TEST_F(KeystoneTraceTest, CorrectedRowsTakeTheListedColumns) {
    // In row 0 columns 15 and 16 both fall on byte 0, since -0.31 and 0.51 truncate to 0. The
    // later column wins, hence 16. The last row is stretched less, so it reaches out to columns 1
    // and 396.
    EXPECT_EQ(Corrected(0, 0).column, 16);
    EXPECT_EQ(Corrected(299, 0).column, 382);
    EXPECT_EQ(Corrected(0, 301).column, 1);
    EXPECT_EQ(Corrected(299, 301).column, 396);
    for (int r = 0; r < 302; ++r) {
        EXPECT_EQ(Corrected(151, r).column, 201) << "row " << r;  // column 201 overwrites 200
        for (int x = 0; x < 300; ++x) ASSERT_EQ(Corrected(x, r).row, r) << "byte " << x << " of row " << r;
    }
}

TEST_F(KeystoneTraceTest, OutputCornersAndRows) {
    EXPECT_EQ(Output(0, 0), (Origin{43, 2}));
    EXPECT_EQ(Output(255, 0), (Origin{355, 2}));
    EXPECT_EQ(Output(0, 359), (Origin{31, 301}));
    EXPECT_EQ(Output(255, 359), (Origin{367, 301}));
    struct RowCase {
        int outRow, sourceRow;
    };
    // Output row 5 is left out because it is a gap row, filled from rows 4 and 6, which come from
    // source rows 6 and 7. Output starts at source row 2, so the first two corrected rows are not
    // used.
    for (RowCase c : {RowCase{0, 2}, RowCase{1, 3}, RowCase{4, 6}, RowCase{6, 7}, RowCase{359, 301}}) {
        for (int x = 0; x < kOutputWidth; ++x)
            ASSERT_EQ(Output(x, c.outRow).row, c.sourceRow) << "output row " << c.outRow;
    }
}

TEST(KeystoneTest, GapRowsAreTheTruncatedMeanOfTheirNeighbours) {
    const Image source = Random(kSourceBytes, 9);
    const Image out = KeystoneOf(source);
    // Plane A row j + 2 lands on row j * 361 / 300; the row that lands two
    // further on leaves one row between them to fill.
    std::vector<int> gaps;
    for (int j = 1; j < 300; ++j) {
        if (j * 361 / 300 - (j - 1) * 361 / 300 == 2) gaps.push_back(j * 361 / 300 - 1);
    }
    ASSERT_EQ(gaps.size(), 60u);
    EXPECT_EQ(gaps.front(), 5);
    EXPECT_EQ(gaps.back(), 355);
    for (int gap : gaps) {
        for (int x = 0; x < kOutputWidth; ++x) {
            const int mean = (out[(gap - 1) * 256 + x] + out[(gap + 1) * 256 + x]) >> 1;
            ASSERT_EQ(out[gap * 256 + x], mean) << "row " << gap << " column " << x;
        }
    }
}

TEST(KeystoneTest, UniformFrameStaysUniform) {
    for (int grey : {0, 1, 128, 254, 255}) {
        const Image source(kSourceBytes, static_cast<std::uint8_t>(grey));
        EXPECT_EQ(KeystoneOf(source), Image(kOutputBytes, static_cast<std::uint8_t>(grey))) << grey;
    }
}

}  // namespace
}  // namespace livescan
