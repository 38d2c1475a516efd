/*
 * Compares the text that IPAddress and IPEndpoint give through operator* with literal strings,
 * along with equality, the mapped-IPv4 test and the default of GIPv6. FromGroups supplies
 * addresses that no named constant covers, chiefly those that decide which run of zero groups
 * shrinks to "::".
 */
#include <gtest/gtest.h>

#include "talvo/IPv6.h"

namespace {

// From the eight groups as written, first to last.
IPAddress FromGroups(std::initializer_list<unsigned> Written) {
    // The first group lands in the high half of words[3] and the eighth in the low half of
    // words[0], so 0x2001, 0xdb8 make words[3] 0x20010db8. Give exactly eight groups: a ninth
    // would make K negative, and so the shift too.
    IPAddress A{};
    int K = 7;
    for (unsigned G : Written) {
        A.words[K / 2] |= (G & 0xffff) << (16 * (K % 2));
        --K;
    }
    return A;
}

}  // namespace

TEST(IPAddress, TextForms) {
    struct Case {
        IPAddress Address;
        const char* Text;
    } Cases[] = {
        {IPAddress::InternalLoopback_v4, "127.0.0.1"},
        {IPAddress::InternalLoopback, "::1"},
        {IPAddress::Any, "::"},
        {IPAddress::LanBroadcast, "ff02::1"},
        {IPAddress::LanBroadcast_v4, "224.0.0.1"},
        {{{0, 0xffff, 0, 0}}, "0.0.0.0"},
        {FromGroups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8:0:0:1::1"},
        {FromGroups({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
        {FromGroups({1, 0, 2, 3, 4, 5, 6, 7}), "1:0:2:3:4:5:6:7"},
        {FromGroups({0x2001, 0x0DB8, 0xABCD, 0, 0, 0, 0, 0xFFFF}), "2001:db8:abcd::ffff"},
        {FromGroups({0, 0, 1, 0, 0, 0, 1, 0}), "0:0:1::1:0"},
        {FromGroups({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}),
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    // The longest zero run is shortened ("0:0:1::1:0"), the later one on a tie
    // ("2001:db8:0:0:1::1"), and a lone zero group stays written.
    for (const Case& C : Cases) EXPECT_STREQ(*C.Address, C.Text);
    EXPECT_TRUE(IPAddress::InternalLoopback_v4.IsMapped());
    EXPECT_FALSE(IPAddress::InternalLoopback.IsMapped());
    EXPECT_EQ(IPAddress::Any, IPAddress{});
    EXPECT_NE(IPAddress::Any, IPAddress::InternalLoopback);
}

TEST(IPEndpoint, TextForms) {
    EXPECT_STREQ(*IPEndpoint::SSDPMulticast_v4, "239.255.255.250:1900");
    IPEndpoint Six{IPAddress::InternalLoopback, 80};
    EXPECT_STREQ(*Six, "[::1]:80");
    // Port 0 drops the brackets as well as the port.
    IPEndpoint NoPort{IPAddress::LanBroadcast, 0};
    EXPECT_STREQ(*NoPort, "ff02::1");
    IPEndpoint Four{IPAddress::InternalLoopback_v4, 0};
    EXPECT_STREQ(*Four, "127.0.0.1");
    const IPAddress& AsAddress = Six;  // an endpoint serves where its address is wanted
    EXPECT_EQ(AsAddress, IPAddress::InternalLoopback);
    EXPECT_FALSE(GIPv6) << "IPv4 until the host chooses otherwise";
}
