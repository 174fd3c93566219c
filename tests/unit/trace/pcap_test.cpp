// The pcap trace: the file format that capture tools read, every frame sent
// and received in the order it passed the driver, registered secrets masked
// in the file (and only there), headers only once secrets were lost, the
// link type of a SLIP-class (TUN) driver, and how the file is chosen.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

struct PcapRecord {
    uint32_t captured = 0;
    uint32_t wire_length = 0;
    Bytes bytes;
};

struct PcapFile {
    uint32_t magic = 0, snap_length = 0, link_type = 0;
    uint16_t major = 0, minor = 0;
    std::vector<PcapRecord> records;
};

uint32_t host32(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

PcapFile read_pcap(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PcapFile file;
    if (b.size() < 24) return file;
    file.magic = host32(b, 0);
    file.major = static_cast<uint16_t>(host32(b, 4) & 0xFFFF);
    file.minor = static_cast<uint16_t>(host32(b, 4) >> 16);
    file.snap_length = host32(b, 16);
    file.link_type = host32(b, 20);
    size_t at = 24;
    while (at + 16 <= b.size()) {
        PcapRecord record;
        EXPECT_LT(host32(b, at + 4), 1000000u) << "microseconds";
        record.captured = host32(b, at + 8);
        record.wire_length = host32(b, at + 12);
        at += 16;
        if (at + record.captured > b.size()) {
            ADD_FAILURE() << "record cut short";
            break;
        }
        record.bytes.assign(b.begin() + static_cast<long>(at),
                            b.begin() + static_cast<long>(at + record.captured));
        at += record.captured;
        file.records.push_back(record);
    }
    EXPECT_EQ(at, b.size()) << "trailing bytes";
    return file;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The stack over the fake driver with ZEPNET_PCAP (or only DEBUG.PCAP)
// naming a file in the harness directory. The peer answers ARP.
struct CapturedStack {
    Harness harness;
    std::string pcap_path;

    explicit CapturedStack(const std::string& extra_config = "", bool by_environment = true,
                           const FakeDriverOptions& options = FakeDriverOptions{})
        : harness("", options, 100000, false) {
        pcap_path = harness.directory + "/frames.pcap";
        harness.write_file("ZEPNET.CFG",
                           "MY_IP = 198.51.100.2\nNETMASK = 255.255.255.0\n" + extra_config);
        if (by_environment)
            setenv("ZEPNET_PCAP", pcap_path.c_str(), 1);
        else
            unsetenv("ZEPNET_PCAP");
        net_startup();
        fake_driver_set_peer(
            [](const FakeFrame& frame) { harness_answer_arp(parse_frame(frame)); });
    }
    ~CapturedStack() {
        unsetenv("ZEPNET_PCAP");
        host_pcap_close();
    }

    // Sends `out` to the peer's UDP port 7 and receives `in` back from it.
    void udp_exchange(const std::string& out, const std::string& in) {
        UdpSocket socket;
        ASSERT_EQ(udp_sock_open(&socket, 1600, PEER_IP, 7, nullptr), 1);
        sock_write_all(&socket, text_bytes(out).data(), static_cast<int16_t>(out.size()));
        Bytes datagram = udp_datagram(PEER_IP, STACK_IP, 7, 1600, text_bytes(in));
        harness.inject(link_header_length == 14 ? eth_frame(STACK_MAC, PEER_MAC, 0x0800, datagram)
                                                : datagram);
        harness.run_ticks(2, &socket);
        udp_sock_close(&socket);
    }
};

}  // namespace

// Every frame, in both directions, byte for byte as it passed the driver,
// in a file with the classic header for Ethernet.
TEST(PcapTrace, HoldsEveryFrameInBothDirections) {
    CapturedStack s;
    ASSERT_NO_FATAL_FAILURE(s.udp_exchange("ping", "pong!"));

    PcapFile file = read_pcap(s.pcap_path);
    EXPECT_EQ(file.magic, 0xA1B2C3D4u);
    EXPECT_EQ(file.major, 2);
    EXPECT_EQ(file.minor, 4);
    EXPECT_EQ(file.snap_length, 65535u);
    EXPECT_EQ(file.link_type, 1u);

    const auto& sent = fake_driver_sent();
    ASSERT_EQ(sent.size(), 2u);  // the ARP request, the datagram
    ASSERT_EQ(file.records.size(), 4u);
    EXPECT_EQ(file.records[0].bytes, sent[0]);
    EXPECT_EQ(parse_frame(file.records[1].bytes).arp_operation, 2) << "the ARP reply";
    EXPECT_EQ(file.records[2].bytes, sent[1]);
    EXPECT_EQ(text_of(parse_frame(file.records[2].bytes).data), "ping");
    EXPECT_EQ(text_of(parse_frame(file.records[3].bytes).data), "pong!");
    for (const auto& record : file.records) EXPECT_EQ(record.captured, record.wire_length);
}

// A registered secret shows as "*" in the file wherever it occurs, going
// out or coming in; the frame on the wire is untouched.
TEST(PcapTrace, MasksSecretsInTheFileOnly) {
    CapturedStack s;
    trace_add_secret("hunter2");
    ASSERT_NO_FATAL_FAILURE(s.udp_exchange("PASS hunter2\r\n", "-ERR hunter2 is wrong"));

    PcapFile file = read_pcap(s.pcap_path);
    ASSERT_EQ(file.records.size(), 4u);
    EXPECT_EQ(text_of(parse_frame(file.records[2].bytes).data), "PASS *******\r\n");
    EXPECT_EQ(text_of(parse_frame(file.records[3].bytes).data), "-ERR ******* is wrong");
    EXPECT_EQ(file.records[2].captured, file.records[2].wire_length);
    EXPECT_EQ(text_of(parse_frame(fake_driver_sent()[1]).data), "PASS hunter2\r\n");
}

// A secret split across the datagrams of one stream is masked in every
// part, though the short ones are padded on the link.
TEST(PcapTrace, MasksASecretSplitAcrossDatagrams) {
    CapturedStack s;
    trace_add_secret("hunter2");
    ASSERT_NO_FATAL_FAILURE(s.udp_exchange("PASS hun", "+OK"));
    ASSERT_NO_FATAL_FAILURE(s.udp_exchange("ter2\r\n", "+OK"));

    PcapFile file = read_pcap(s.pcap_path);
    ASSERT_EQ(file.records.size(), 6u);
    EXPECT_EQ(text_of(parse_frame(file.records[2].bytes).data), "PASS ***");
    EXPECT_EQ(text_of(parse_frame(file.records[4].bytes).data), "****\r\n");
}

// With more secrets than the table holds one of them is unknown, so no
// payload can be shown: IP frames keep only their headers (the length on
// the wire still says how long they were); ARP frames stay whole.
TEST(PcapTrace, KeepsOnlyHeadersOnceSecretsAreLost) {
    CapturedStack s;
    for (int i = 0; i < 9; ++i) trace_add_secret(("secret" + std::to_string(i)).c_str());
    ASSERT_NO_FATAL_FAILURE(s.udp_exchange("PASS secret8\r\n", "reply secret8"));

    PcapFile file = read_pcap(s.pcap_path);
    ASSERT_EQ(file.records.size(), 4u);
    EXPECT_EQ(file.records[0].bytes, fake_driver_sent()[0]);
    EXPECT_EQ(file.records[1].captured, file.records[1].wire_length);
    for (int i : {2, 3}) {
        EXPECT_EQ(file.records[i].captured, 14u + 20u + 8u) << i;
        EXPECT_GT(file.records[i].wire_length, file.records[i].captured) << i;
    }
    EXPECT_EQ(file.records[2].bytes, Bytes(fake_driver_sent()[1].begin(),
                                           fake_driver_sent()[1].begin() + 42));
}

// A driver of the SLIP class (as a TUN device is) carries bare IP
// datagrams: link type 101, records starting at the IP header.
TEST(PcapTrace, BareIpOnASlipClassDriver) {
    FakeDriverOptions slip;
    slip.link_class = 6;
    CapturedStack s("", true, slip);
    ASSERT_NO_FATAL_FAILURE(s.udp_exchange("ping", "pong!"));

    PcapFile file = read_pcap(s.pcap_path);
    EXPECT_EQ(file.link_type, 101u);
    ASSERT_EQ(file.records.size(), 2u);
    EXPECT_EQ(file.records[0].bytes[0], 0x45);
    EXPECT_EQ(text_of(parse_frame(file.records[1].bytes, 0).data), "pong!");
}

// Which file is written: DEBUG.PCAP in the configuration, unless
// ZEPNET_PCAP names another (each case runs in a process of its own, as the
// capture is made once per run).
struct FileChoice {
    const char* name;
    bool by_environment;
    bool with_keyword;
    bool expect_environment_file;
    bool expect_keyword_file;
};

void PrintTo(const FileChoice& c, std::ostream* out) { *out << c.name; }

class PcapFileChoice : public testing::TestWithParam<FileChoice> {};

TEST_P(PcapFileChoice, WritesTheChosenFile) {
    const FileChoice& c = GetParam();
    std::string keyword_path = "/tmp/zepnet-test-pcap-" + std::to_string(getpid()) + ".pcap";
    fs::remove(keyword_path);
    {
        CapturedStack s(c.with_keyword ? "DEBUG.PCAP = " + keyword_path + "\n" : "",
                        c.by_environment);
        EXPECT_EQ(fs::exists(s.pcap_path), c.expect_environment_file);
        EXPECT_EQ(fs::exists(keyword_path), c.expect_keyword_file);
    }
    fs::remove(keyword_path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PcapFileChoice,
    testing::Values(FileChoice{"KeywordOnly", false, true, false, true},
                    FileChoice{"EnvironmentWins", true, true, true, false},
                    FileChoice{"EnvironmentOnly", true, false, true, false}),
    [](const testing::TestParamInfo<FileChoice>& info) { return std::string(info.param.name); });

// A file that cannot be made is reported once and the stack runs on
// without a capture.
TEST(PcapTrace, AFileThatCannotBeMadeIsReported) {
    Harness harness("", FakeDriverOptions{}, 100000, false);
    harness.write_file("ZEPNET.CFG", "MY_IP = 198.51.100.2\n");
    setenv("ZEPNET_PCAP", (harness.directory + "/no/such/dir/x.pcap").c_str(), 1);
    net_startup();
    unsetenv("ZEPNET_PCAP");
    EXPECT_NE(harness.console().find("Unable to open pcap file '" + harness.directory +
                                     "/no/such/dir/x.pcap'"),
              std::string::npos)
        << harness.console();
    EXPECT_FALSE(host_pcap_is_open());
    EXPECT_EQ(frame_capture_hook, nullptr);
}
