#include "records/wsq/layout.h"

namespace livescan::records::wsq {

namespace {

// The four quadrants of `s`: top-left, top-right, bottom-left, bottom-right.
std::array<Split, 4> Quadrants(const Split& s) {
    const int firstW = s.invertedX ? s.area.width / 2 : (s.area.width + 1) / 2;
    const int firstH = s.invertedY ? s.area.height / 2 : (s.area.height + 1) / 2;
    const int x = s.area.x, y = s.area.y;
    const int restW = s.area.width - firstW, restH = s.area.height - firstH;
    return {{
        {{x, y, firstW, firstH}, false, false},
        {{x + firstW, y, restW, firstH}, true, false},
        {{x, y + firstH, firstW, restH}, false, true},
        {{x + firstW, y + firstH, restW, restH}, true, true},
    }};
}

}  // namespace

Layout MakeLayout(int width, int height) {
    Layout l;
    auto& n = l.splits;
    n[0] = {{0, 0, width, height}, false, false};
    const auto level1 = Quadrants(n[0]);
    n[1] = level1[0];  // the low band, split twice more below
    n[2] = level1[1];
    n[3] = level1[2];
    const auto level2 = Quadrants(n[1]);
    n[4] = level2[1];
    n[5] = level2[2];
    const auto ofTopRight = Quadrants(n[4]);
    const auto ofBottomLeft = Quadrants(n[5]);
    for (int i = 0; i < 4; ++i) {
        n[6 + i] = ofTopRight[i];
        n[10 + i] = ofBottomLeft[i];
    }
    n[14] = level2[0];
    const auto level3 = Quadrants(n[14]);
    for (int i = 0; i < 4; ++i) n[15 + i] = level3[i];
    n[19] = Quadrants(n[15])[0];

    // The subbands, coarsest first.
    int k = 0;
    auto add = [&](const Split& s, int from) {
        const auto q = Quadrants(s);
        for (int i = from; i < 4; ++i) l.subbands[k++] = q[i].area;
    };
    add(n[19], 0);                                // 0-3
    add(n[15], 1);                                // 4-6
    for (int i = 16; i <= 18; ++i) add(n[i], 0);  // 7-18
    for (int i = 6; i <= 13; ++i) add(n[i], 0);   // 19-50
    l.subbands[k++] = level2[3].area;             // 51
    add(n[2], 0);                                 // 52-55
    add(n[3], 0);                                 // 56-59
    add(level1[3], 0);                            // 60-63
    return l;
}

}  // namespace livescan::records::wsq
