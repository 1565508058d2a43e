/*
 * Checks the dispatch layer that turns a device kind, an index and an attribute id into a read or
 * write on a Router. The fixture builds a small topology and reads through one helper, so the
 * tests see the same AttributeValue a device server would hand out. Writes go in as three steps,
 * camera id, server id, then Select, and they are kept under a client name. Time is never advanced
 * here, so an accepted switch stays pending for the whole test.
 */
#include "dispatch.h"
#include "topology_parser.h"

#include <gtest/gtest.h>

#include <climits>

using namespace vidmux;
using namespace std::chrono_literals;

namespace {

// C1 on input 4, C2 on the dedicated server D1, C3 wired nowhere; P1 on
// output port 2 shows C1.
const char* const kSite = R"(
[[camera]]
name = "Gate"
id = "C1"
input = 4
[[camera]]
name = "Kiln"
id = "C2"
server = "D1"
[[camera]]
name = "Tower"
id = "C3"
unwired = true
[[server]]
name = "Wall"
id = "P1"
output = 2
camera = "C1"
[[server]]
name = "Desk"
id = "D1"
dedicated = true
)";

class Dispatch : public ::testing::Test {
protected:
    // The defaults stand for client "a" and a served count of 0; they matter only for attributes
    // that depend on the asking client or on the read counter.
    AttributeValue read(DeviceKind kind, size_t index, AttributeId id,
                        const std::string& client = "a", uint64_t served = 0) {
        return readAttribute(router, kind, index, id, client, served);
    }
    Router router{parseTopology(kSite, "site"), 100ms};
};

// Every attribute the catalogue lists answers in the type it declares, so
// the value handed to TANGO matches the attribute TANGO was told about.
TEST_F(Dispatch, EveryCatalogueAttributeAnswersInItsDeclaredType) {
    for (DeviceKind kind : {DeviceKind::Multiplexer, DeviceKind::Camera, DeviceKind::Server}) {
        for (const AttributeEntry& entry : attributesOf(kind)) {
            // Index 0 exists for all three kinds because the site has cameras and servers. Only
            // the type is compared, so empty texts and zeros pass.
            EXPECT_EQ(read(kind, 0, entry.id).type, entry.type) << entry.name;
        }
    }
}

TEST_F(Dispatch, DevicesServeTheirTopology) {
    using enum AttributeId;
    struct Case {
        DeviceKind kind;
        size_t index;
        AttributeId id;
        std::string text;
        int32_t number;
    };
    // Both halves of the value are compared in each row, so a text attribute must leave the number
    // at 0 and a numeric one must leave the text empty. IsOnMultiplexer has three answers for a
    // camera: 1 with an input, 0 on a dedicated server, 2 when unwired.
    const Case cases[] = {
        {DeviceKind::Multiplexer, 0, NumCameras, "", 3},
        {DeviceKind::Multiplexer, 0, NumServers, "", 2},
        {DeviceKind::Camera, 0, Name, "Gate", 0},
        {DeviceKind::Camera, 0, IsOnMultiplexer, "", 1},
        {DeviceKind::Camera, 0, MPInputPort, "", 4},
        {DeviceKind::Camera, 1, IsOnMultiplexer, "", 0},
        {DeviceKind::Camera, 1, DedicatedServerId, "D1", 0},
        {DeviceKind::Camera, 2, IsOnMultiplexer, "", 2},
        {DeviceKind::Camera, 2, CamId, "C3", 0},
        {DeviceKind::Server, 0, CurCamId, "C1", 0},
        {DeviceKind::Server, 0, IsOnMultiplexer, "", 1},
        {DeviceKind::Server, 0, MPOutputPort, "", 2},
        {DeviceKind::Server, 1, ServerId, "D1", 0},
        {DeviceKind::Server, 1, IsOnMultiplexer, "", 0},
        {DeviceKind::Server, 1, CurCamId, "", 0},
    };
    for (const Case& c : cases) {
        AttributeValue value = read(c.kind, c.index, c.id);
        EXPECT_EQ(value.text, c.text) << int(c.kind) << " " << c.index << " " << int(c.id);
        EXPECT_EQ(value.number, c.number) << int(c.kind) << " " << c.index << " " << int(c.id);
    }
}

TEST_F(Dispatch, ServedReadsSaturatesAt32Bits) {
    EXPECT_EQ(read(DeviceKind::Multiplexer, 0, AttributeId::ServedReads, "a", 7).number, 7);
    // INT32_MAX + 5 is 2147483652, which a plain narrowing would turn into -2147483644; the
    // reading has to stop at the maximum.
    EXPECT_EQ(
        read(DeviceKind::Multiplexer, 0, AttributeId::ServedReads, "a", uint64_t(INT32_MAX) + 5)
            .number,
        INT32_MAX);
}

TEST_F(Dispatch, WritesMakeThisClientsSwitchRequest) {
    const auto now = Clock::now();
    AttributeValue text{ValueType::Text, "C1", 0};
    // Ignored means that no switch was started, not that the text was dropped: the id is stored,
    // as the reads below show.
    EXPECT_EQ(writeAttribute(router, AttributeId::NewCamId, "a", text, now),
              SelectOutcome::Ignored);
    text.text = "P1";
    writeAttribute(router, AttributeId::NewServerId, "a", text, now);
    EXPECT_EQ(read(DeviceKind::Multiplexer, 0, AttributeId::NewCamId, "a").text, "C1");
    EXPECT_EQ(read(DeviceKind::Multiplexer, 0, AttributeId::NewCamId, "b").text, "");

    AttributeValue one{ValueType::Long, "", 1};
    EXPECT_EQ(writeAttribute(router, AttributeId::Select, "a", one, now), SelectOutcome::Accepted);
    EXPECT_EQ(read(DeviceKind::Multiplexer, 0, AttributeId::Select, "a").number, 1);
    // b asked for nothing: its switch cannot be routed.
    EXPECT_EQ(writeAttribute(router, AttributeId::Select, "b", one, now), SelectOutcome::Refused);
    EXPECT_EQ(read(DeviceKind::Multiplexer, 0, AttributeId::SelectReadback, "b").number,
              kReadbackRefused);
    // A read-only attribute is not written.
    EXPECT_EQ(writeAttribute(router, AttributeId::SomethingChanged, "a", one, now),
              SelectOutcome::Ignored);
    // The switch accepted for "a" is still pending, so the counter is 0 and a written 1 would
    // show.
    EXPECT_EQ(read(DeviceKind::Multiplexer, 0, AttributeId::SomethingChanged).number, 0);
}

// What a client writes is kept per client: an id longer than any topology
// may hold is refused and keeps nothing, so the store stays bounded.
TEST_F(Dispatch, IdsLongerThanTheLimitAreRefusedAndKeepNothing) {
    const auto now = Clock::now();
    for (AttributeId id : {AttributeId::NewCamId, AttributeId::NewServerId}) {
        // The limit is inclusive: exactly kMaxIdBytes is stored, one byte more throws. Different
        // letters show whether a refused write replaced the earlier id.
        AttributeValue text{ValueType::Text, std::string(kMaxIdBytes, 'x'), 0};
        writeAttribute(router, id, "a", text, now);
        EXPECT_EQ(read(DeviceKind::Multiplexer, 0, id, "a").text, text.text);
        text.text = std::string(kMaxIdBytes + 1, 'y');
        EXPECT_THROW(writeAttribute(router, id, "a", text, now), std::length_error);
        EXPECT_EQ(read(DeviceKind::Multiplexer, 0, id, "a").text, std::string(kMaxIdBytes, 'x'));
        EXPECT_THROW(writeAttribute(router, id, "b", text, now), std::length_error);
        EXPECT_EQ(read(DeviceKind::Multiplexer, 0, id, "b").text, "");
    }
}

} // namespace
