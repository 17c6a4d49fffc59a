// The raw listing of what the reader made of its every-element fixture.
#include <gtest/gtest.h>

#include <string>

#include "reader_support.h"

namespace tolvar {
namespace {

using testing_support::channel_capture;
using testing_support::read_file;

TEST(RawListing, TheEveryElementFixture) {
    circuit_layout layout;
    ASSERT_TRUE(read_file(TOLVAR_TEST_DATA "/cap3d_every_element.cap3d", layout).ok);
    channel_capture info(logger::info);
    circuit_layout::printRaw(layout.raw);
    std::string text = info.text;

    // The layer lines follow the layer-type table, whose order is the hash
    // table's: each is taken out where it stands.
    for (const std::string line : {"layer: M1,interconnect\n", "layer: V1,via\n"}) {
        const auto at = text.find(line);
        ASSERT_NE(at, std::string::npos) << line << text;
        text.erase(at, line.size());
    }
    EXPECT_EQ(text,
              "window:outer\n"
              "v1(-10.000000000000, -10.000000000000, 0.000000000000) "
              "v2(10.000000000000, 10.000000000000, 20.000000000000)\n"
              "num of medium nets:4\n"
              "medium net:(sub_ox,3.900000000000) num blocks:0\n"
              "medium net:(top_ox,2.700000000000) num blocks:0\n"
              "medium net:(fill_3,4.200000000000) num blocks:2\n"
              "cuboid v1(0.000000000000, 0.000000000000, 2.000000000000) "
              "v2(1.000000000000, 2.000000000000, 5.000000000000)\n"
              // A three-vertex medium polygon repeats its first vertex.
              "poly vertecies:(1.000000000000, 1.000000000000)(3.000000000000, 1.000000000000)"
              "(1.000000000000, 3.000000000000)(1.000000000000, 1.000000000000) z0:5.000000000000 "
              "z1:6.000000000000\n"
              "medium net:(fill_4,4.200000000000) num blocks:1\n"
              "cuboid v1(0.000000000000, 0.000000000000, 6.000000000000) "
              "v2(1.000000000000, 1.000000000000, 7.000000000000)\n"
              "num of conductors:2\n"
              // The cylinder of net_a has no line.
              "net:(net_a,false) blocks:2\n"
              "cuboid v1(-5.000000000000, -1.000000000000, 2.000000000000) "
              "v2(5.000000000000, 1.000000000000, 3.000000000000)\n"
              // The unnamed floating conductor takes the name before it; its
              // L-shaped polygon is two convex pieces.
              "net:(net_a,true) blocks:2\n"
              "poly vertecies:(10.000000000000, 20.000000000000)(12.000000000000, 20.000000000000)"
              "(12.000000000000, 21.000000000000)(11.000000000000, 21.000000000000) z0:3.000000000000 "
              "z1:5.000000000000\n"
              "poly vertecies:(11.000000000000, 21.000000000000)(11.000000000000, 22.000000000000)"
              "(10.000000000000, 22.000000000000)(10.000000000000, 20.000000000000) z0:3.000000000000 "
              "z1:5.000000000000\n"
              "layer wmin: 0.100000000000\n"
              "layer wmin: 0.400000000000\n");
}

}  // namespace
}  // namespace tolvar
