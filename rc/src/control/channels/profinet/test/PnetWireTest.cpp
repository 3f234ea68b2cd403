/*
 * Checks that an interface name is cut at its colon, and that a stack has a running wire on a link
 * of this machine but none on another name.
 */
#include <gtest/gtest.h>

#include "NetnsLink.h"
#include "control/channels/profinet/pnet/Pnet.h"
#include "control/channels/profinet/pnet/PnetWire.h"

namespace rc::control::pnet {
namespace {

TEST(PnetWire, TheInterfaceIsTheNameUpToItsLabel) {
    EXPECT_EQ(PnetWire::interfaceOf("eth1:p"), "eth1");
    // Without a colon the whole name comes back.
    EXPECT_EQ(PnetWire::interfaceOf("eth1"), "eth1");
    EXPECT_EQ(PnetWire::interfaceOf(""), "");
}

TEST(PnetWire, OnlyAnInterfaceOfThisMachineGetsTheWire) {
    brix::test::NetnsLink link;
    ASSERT_TRUE(link.available()) << link.reason();
    Config config;
    pnet_t* onLink = pnet_init((link.localInterface() + ":p").c_str(), 1000, &config);
    ASSERT_NE(onLink, nullptr);
    ASSERT_NE(onLink->wire(), nullptr);
    EXPECT_TRUE(onLink->wire()->running());
    // The unmatched name does not fail the start: the stack is returned, but its wire() is null.
    pnet_t* named = pnet_init("pn7:p", 1000, &config);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->wire(), nullptr);
    // Both stacks exit before link is destroyed at the end of the scope.
    pnet_exit(named);
    pnet_exit(onLink);
}

}  // namespace
}  // namespace rc::control::pnet
