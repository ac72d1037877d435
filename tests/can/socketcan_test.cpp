// The SocketCAN layer. This machine's kernel has no CAN, so the socket is
// one end of a socket pair behind the layer's seam and the test plays the
// kernel at the other end, writing and reading its 16-byte frame records.
// The link questions go to the real kernel where it can answer them (a
// missing device, a device that is no CAN device).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "can/socketcan.h"
#include "support/english_texts.h"
#include "support/writable_state.h"

namespace {

int64_t Now_Ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// --- the kernel's records, written out byte by byte -------------------------
std::string Record(uint32_t word, uint8_t len, std::initializer_list<uint8_t> data) {
    std::string r(kCanRecordSize, '\0');
    std::memcpy(r.data(), &word, 4);
    r[4] = static_cast<char>(len);
    size_t i = 8;
    for (uint8_t b : data) r[i++] = static_cast<char>(b);
    return r;
}

// --- the kernel's link answers ------------------------------------------------
void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

std::string Attr(uint16_t type, const std::string& payload) {
    std::string a;
    Put16(a, static_cast<uint16_t>(4 + payload.size()));
    Put16(a, type);
    a += payload;
    while (a.size() % 4) a.push_back('\0');
    return a;
}

std::string U32(uint32_t v) {
    std::string s;
    Put32(s, v);
    return s;
}

struct Link_Spec {
    uint16_t hw_type = kArpHardwareCan;
    bool up = true;
    std::string kind = "can";
    uint32_t bitrate = 500000;  // 0: no bit timing attribute
    int state = 0;              // -1: no state attribute
};

std::string Link_Answer(const Link_Spec& l) {
    std::string body;
    body.push_back('\0');  // family
    body.push_back('\0');
    Put16(body, l.hw_type);
    Put32(body, 3);  // index
    Put32(body, l.up ? (kIfFlagUp | 0x40) : 0x1000);
    Put32(body, 0);
    body += Attr(kIflaIfName, std::string("can0\0", 5));
    std::string data;
    if (l.bitrate) {
        std::string timing;
        Put32(timing, l.bitrate);
        for (int i = 0; i < 7; ++i) Put32(timing, i + 1);  // sample point, tq, segments, ...
        data += Attr(kIflaCanBitTiming, timing);
    }
    if (l.state >= 0) data += Attr(kIflaCanState, U32(static_cast<uint32_t>(l.state)));
    std::string info = Attr(kIflaInfoKind, l.kind + '\0');
    if (!data.empty()) info += Attr(kIflaInfoData | 0x8000, data);  // nested flag set
    if (!l.kind.empty()) body += Attr(kIflaLinkInfo, info);
    std::string m;
    Put32(m, static_cast<uint32_t>(16 + body.size()));
    Put16(m, kRtmNewLink);
    Put16(m, 0);
    Put32(m, 1);
    Put32(m, 0);
    return m + body;
}

std::string Error_Answer(int code) {
    std::string m;
    Put32(m, 36);
    Put16(m, kNlMsgError);
    Put16(m, 0);
    Put32(m, 1);
    Put32(m, 0);
    Put32(m, static_cast<uint32_t>(-code));
    m += std::string(16, '\0');  // the question's header
    return m;
}

// --- the seam: a socket pair and a link answer --------------------------------
struct Fake_Kernel {
    Net_Handle kernel_end = kNetNone;
    std::string link_answer;
    std::vector<Net_Can_Filter> filters;
    int filter_calls = 0;
    int open_error = 0;
};
Fake_Kernel* g_kernel = nullptr;

Net_Handle Fake_Open(const std::string&, int& sys_error, std::string& error) {
    if (g_kernel->open_error) {
        sys_error = g_kernel->open_error;
        error = "refused by the test";
        return kNetNone;
    }
    Net_Handle program_end = kNetNone;
    if (!Net_Packet_Pair(program_end, g_kernel->kernel_end)) return kNetNone;
    return program_end;
}
bool Fake_Filters(Net_Handle, const std::vector<Net_Can_Filter>& f, std::string&) {
    g_kernel->filters = f;
    ++g_kernel->filter_calls;
    return true;
}
bool Fake_Link(const std::string&, std::string& answer, int&, std::string&) {
    answer = g_kernel->link_answer;
    return true;
}

class SocketCanChannel : public English_Texts {
protected:
    void SetUp() override {
        English_Texts::SetUp();
        g_kernel = &kernel;
        kernel.link_answer = Link_Answer(Link_Spec{});
        SocketCAN_Calls() = SocketCAN_Seam{Fake_Open, Fake_Filters, Fake_Link};
    }
    void TearDown() override {
        SocketCAN_Close(ch);
        Net_Close(kernel.kernel_end);
        SocketCAN_Calls_Reset();
        g_kernel = nullptr;
        English_Texts::TearDown();
    }
    void Kernel_Sends(const std::string& record) {
        std::string error;
        ASSERT_EQ(Net_Packet_Write(kernel.kernel_end, record.data(), record.size(), error),
                  Net_Result::Ok);
    }
    std::string Kernel_Receives() {
        char buffer[64];
        size_t got = 0;
        std::string error;
        if (Net_Packet_Read(kernel.kernel_end, buffer, sizeof buffer, got, error) != Net_Result::Ok)
            return "";
        return std::string(buffer, got);
    }
    Fake_Kernel kernel;
    SocketCAN_Channel ch;
};

}  // namespace

using SocketCanFilters = English_Texts;
using SocketCanLink = English_Texts;
using SocketCanRealKernel = English_Texts;
using SocketCanRecords = English_Texts;

TEST_F(SocketCanRecords, DataFramesBothWays) {
    struct Case {
        uint32_t id;
        uint8_t type;
        std::initializer_list<uint8_t> data;
        uint32_t word;
    } cases[] = {
        {0x1FFFFFF1, 2, {0x20, 0x10, 1, 2, 3, 4}, 0x9FFFFFF1},
        {0x12, 2, {}, 0x80000012},  // small but 29-bit: the flag says so
        {0x7F3, 0, {1, 2, 3, 4, 5, 6, 7, 8}, 0x7F3},
    };
    for (const Case& c : cases) {
        CAN_Frame f;
        f.ID = c.id;
        f.MSGTYPE = c.type;
        for (uint8_t b : c.data) f.DATA[f.LEN++] = b;
        uint8_t record[kCanRecordSize];
        SocketCAN_Pack(f, record);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record), kCanRecordSize),
                  Record(c.word, f.LEN, c.data));
        CAN_Frame back;
        uint32_t err = 0;
        ASSERT_EQ(SocketCAN_Unpack(record, kCanRecordSize, back, err), SocketCAN_Record::Data);
        EXPECT_EQ(back.ID, c.id);
        EXPECT_EQ(back.MSGTYPE, c.type);
        EXPECT_EQ(back.LEN, f.LEN);
        EXPECT_EQ(std::memcmp(back.DATA, f.DATA, 8), 0);
    }
}

TEST_F(SocketCanRecords, ErrorRemoteAndForeignRecords) {
    struct Case {
        std::string record;
        SocketCAN_Record kind;
        uint32_t status;
    } cases[] = {
        {Record(kCanErrorFlag | kCanErrBusOff, 8, {}), SocketCAN_Record::Error,
         kCanErrorFlag | kCanErrBusOff},
        {Record(kCanErrorFlag | kCanErrController, 8, {0, kCanCtrlTxPassive}), SocketCAN_Record::Error,
         kCanErrorFlag | kCanErrController | (uint32_t{kCanCtrlTxPassive} << 16)},
        {Record(kCanRemoteFlag | 0x123, 0, {}), SocketCAN_Record::Remote, 0},
        {Record(0x123, 9, {}), SocketCAN_Record::Invalid, 0},
        {Record(0x123, 1, {1}) + std::string(56, '\0'), SocketCAN_Record::Invalid, 0},  // a CAN FD record
    };
    for (const Case& c : cases) {
        CAN_Frame f;
        uint32_t status = 0;
        EXPECT_EQ(SocketCAN_Unpack(reinterpret_cast<const uint8_t*>(c.record.data()), c.record.size(),
                                   f, status),
                  c.kind);
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(SocketCanRecords, ErrorTextsNameWhatTheKernelSaid) {
    struct Case {
        uint32_t status;
        const char* text;
    } cases[] = {
        {kCanErrorFlag | kCanErrBusOff, "SocketCAN error frame: bus-off"},
        {kCanErrorFlag | kCanErrNoAck | kCanErrBusError,
         "SocketCAN error frame: no acknowledge (no other node on the bus, or a wrong bit rate?), bus error"},
        {kCanErrorFlag | kCanErrController | (uint32_t{kCanCtrlRxWarning | kCanCtrlRxPassive} << 16),
         "SocketCAN error frame: controller problem (receive errors at warning level, receive error passive)"},
        {kCanErrorFlag, "SocketCAN error frame: no class given"},
        {kSocketCanDown, "SocketCAN: the device went down"},
        {0x1234, "n/a (0x1234)"},
    };
    for (const Case& c : cases) EXPECT_EQ(SocketCAN_Error_Text(c.status), c.text);
}

TEST_F(SocketCanFilters, OneExactFilterPerIdentifierInUse) {
    const std::vector<Net_Can_Filter> f = SocketCAN_Filters(
        {{0x1FFFFFF0, true}, {0x7F2, false}, {0x1FFFFFF0, true}, {0x7F2, true}});
    ASSERT_EQ(f.size(), 3u);  // the repeated one once; the same number 29-bit is another
    const uint32_t ext_mask = kCanExtendedMask | kCanExtendedFlag | kCanRemoteFlag;
    const uint32_t std_mask = kCanStandardMask | kCanExtendedFlag | kCanRemoteFlag;
    EXPECT_EQ(f[0].id, 0x9FFFFFF0u);
    EXPECT_EQ(f[0].mask, ext_mask);
    EXPECT_EQ(f[1].id, 0x7F2u);
    EXPECT_EQ(f[1].mask, std_mask);
    EXPECT_EQ(f[2].id, 0x800007F2u);
    // What the kernel lets through with them: (word & mask) == (id & mask).
    auto passes = [&](uint32_t word) {
        for (const Net_Can_Filter& x : f)
            if ((word & x.mask) == (x.id & x.mask)) return true;
        return false;
    };
    EXPECT_TRUE(passes(0x9FFFFFF0));
    EXPECT_FALSE(passes(0x9FFFFFF1));
    EXPECT_FALSE(passes(0x7F2 | kCanRemoteFlag));
    EXPECT_FALSE(passes(0x7F3));
}

TEST_F(SocketCanLink, StatesOfTheDeviceAndTheRateCheck) {
    struct Case {
        const char* name;
        std::string answer;
        uint32_t wanted;
        int16_t result;
        const char* text_part;  // "" = no text at all
    } cases[] = {
        {"same rate", Link_Answer({}), 500000, 0, ""},
        {"other rate", Link_Answer({}), 250000, 2,
         "runs at 500000 bit/s, not at the 250000 bit/s asked for; change it with \"sudo ip link set "
         "can0 down && sudo ip link set can0 type can bitrate 250000 && sudo ip link set can0 up\""},
        {"missing", Error_Answer(kSysErrNoDevice), 500000, 2, "can0 does not exist"},
        {"not CAN", Link_Answer({772, true, "", 0, -1}), 500000, 2, "can0 is not a CAN device"},
        {"down", Link_Answer({kArpHardwareCan, false, "can", 500000, kCanStateStopped}), 500000, 2,
         "can0 is down; bring it up with \"sudo ip link set can0 up type can bitrate 500000\""},
        {"bus-off", Link_Answer({kArpHardwareCan, true, "can", 500000, kCanStateBusOff}), 500000, 2,
         "can0 is bus-off"},
        {"virtual", Link_Answer({kArpHardwareCan, true, "vcan", 0, -1}), 500000, 0, ""},
        {"no rate told", Link_Answer({kArpHardwareCan, true, "slcan", 0, -1}), 500000, 0,
         "does not report its bit rate; it must run at 500000 bit/s"},
        {"user-defined rate", Link_Answer({}), 0, 0, ""},
        {"error passive still runs", Link_Answer({kArpHardwareCan, true, "can", 500000, kCanStatePassive}),
         500000, 0, ""},
    };
    for (const Case& c : cases) {
        SocketCAN_Link link;
        std::string error, text;
        ASSERT_TRUE(SocketCAN_Parse_Link(c.answer, link, error)) << c.name << ": " << error;
        EXPECT_EQ(SocketCAN_Check_Link(link, "can0", c.wanted, text), c.result) << c.name;
        if (std::string(c.text_part).empty())
            EXPECT_EQ(text, "") << c.name;
        else
            EXPECT_NE(text.find(c.text_part), std::string::npos) << c.name << ": " << text;
    }
}

TEST_F(SocketCanLink, MalformedAnswersAreRefused) {
    std::string cut = Link_Answer({});
    cut.resize(cut.size() - 6);  // the message says it is longer than it is
    std::string bad_attr = Link_Answer({});
    bad_attr[32] = 60;  // the first attribute runs past the end
    for (const std::string& a : {std::string("short"), cut, bad_attr, Error_Answer(1)}) {
        SocketCAN_Link link;
        std::string error;
        EXPECT_FALSE(SocketCAN_Parse_Link(a, link, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(SocketCanChannel, FramesFiltersAndErrorFramesThroughTheSeam) {
    std::string text;
    ASSERT_EQ(SocketCAN_Open(ch, "can0", 500000, {{0x1FFFFFF0, true}, {0x1FFFFFF2, true}}, text), 0) << text;
    EXPECT_EQ(text, "");
    ASSERT_EQ(kernel.filters.size(), 2u);
    EXPECT_EQ(kernel.filters[1].id, 0x9FFFFFF2u);

    CAN_Frame f;
    EXPECT_EQ(SocketCAN_Read(ch, f), kStatusQueueEmpty);

    // program -> kernel
    CAN_Frame out;
    out.ID = 0x1FFFFFF1;
    out.MSGTYPE = 2;
    out.LEN = 2;
    ASSERT_EQ(SocketCAN_Write(ch, out), 0u);
    EXPECT_EQ(Kernel_Receives(), Record(0x9FFFFFF1, 2, {0, 0}));

    // kernel -> program: a frame, an error frame, a remote request (skipped)
    Kernel_Sends(Record(kCanRemoteFlag | 0x1FFFFFF0 | kCanExtendedFlag, 0, {}));
    Kernel_Sends(Record(0x9FFFFFF0, 8, {0, 1, 0, 0, 1, 4, 0, 62}));
    ASSERT_EQ(SocketCAN_Read(ch, f), 0u);
    EXPECT_EQ(f.ID, 0x1FFFFFF0u);
    EXPECT_EQ(f.MSGTYPE, 2);
    EXPECT_EQ(f.DATA[7], 62);

    EXPECT_EQ(SocketCAN_Status(ch), 0u);
    Kernel_Sends(Record(kCanErrorFlag | kCanErrBusOff, 8, {}));
    EXPECT_EQ(SocketCAN_Read(ch, f), kCanErrorFlag | kCanErrBusOff);
    EXPECT_EQ(SocketCAN_Error_Text(SocketCAN_Status(ch)), "SocketCAN error frame: bus-off");
    Kernel_Sends(Record(kCanErrorFlag | kCanErrRestarted, 8, {}));
    EXPECT_EQ(SocketCAN_Read(ch, f), kCanErrorFlag | kCanErrRestarted);
    EXPECT_EQ(SocketCAN_Status(ch), 0u);

    // The identifiers in use change (a script's other bootloader identifier).
    std::string ftext;
    ASSERT_TRUE(SocketCAN_Set_Filters(ch, {{0x7F0, false}}, ftext));
    ASSERT_EQ(kernel.filters.size(), 1u);
    EXPECT_EQ(kernel.filters[0].id, 0x7F0u);
}

TEST_F(SocketCanChannel, TheWaitSleepsOnTheSocket) {
    std::string text;
    ASSERT_EQ(SocketCAN_Open(ch, "can0", 500000, {}, text), 0) << text;
    // No identifiers known: one filter that lets every frame pass.
    ASSERT_EQ(kernel.filters.size(), 1u);
    EXPECT_EQ(kernel.filters[0].mask, 0u);

    int64_t start = Now_Ms();
    EXPECT_FALSE(SocketCAN_Wait(ch, 120));
    EXPECT_GE(Now_Ms() - start, 115);

    // Timed from before the thread starts: the frame cannot come sooner than
    // 80 ms after that, however late a busy machine lets the wait begin.
    start = Now_Ms();
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        Kernel_Sends(Record(0x7F0, 1, {0x21}));
    });
    EXPECT_TRUE(SocketCAN_Wait(ch, 60000));
    const int64_t woke = Now_Ms() - start;
    later.join();
    // Woken by the frame, not by the end of its minute: at once, within ten
    // seconds on a busy machine.
    EXPECT_GE(woke, 60);
    EXPECT_LT(woke, 10000);
    CAN_Frame f;
    ASSERT_EQ(SocketCAN_Read(ch, f), 0u);
    EXPECT_EQ(f.ID, 0x7F0u);
}

TEST_F(SocketCanChannel, ADeviceThatGoesAwayFailsEveryCall) {
    std::string text;
    ASSERT_EQ(SocketCAN_Open(ch, "can0", 500000, {}, text), 0) << text;
    Net_Close(kernel.kernel_end);
    kernel.kernel_end = kNetNone;
    EXPECT_TRUE(SocketCAN_Wait(ch, 2000));
    CAN_Frame f;
    EXPECT_EQ(SocketCAN_Read(ch, f), kSocketCanDown);
    EXPECT_EQ(SocketCAN_Write(ch, f), kSocketCanDown);
    EXPECT_EQ(SocketCAN_Status(ch), kSocketCanDown);
}

TEST_F(SocketCanChannel, OpenFailuresGiveTheirOwnTexts) {
    struct Case {
        std::string device;
        std::string answer;
        int open_error;
        uint32_t bitrate;
        const char* text_part;
    } cases[] = {
        {"can0", Link_Answer({}), 0, 125000, "runs at 500000 bit/s"},
        {"can0", Error_Answer(kSysErrNoDevice), 0, 500000, "can0 does not exist"},
        {"can0", Link_Answer({}), kSysErrFamilyNotSupported, 500000, "this kernel has no CAN support"},
        {"can0", Link_Answer({}), kSysErrNotAvailable, 500000, "not available on this system"},
        {"a_name_too_long_for_linux", Link_Answer({}), 0, 500000, "not a network device name"},
    };
    for (const Case& c : cases) {
        kernel.link_answer = c.answer;
        kernel.open_error = c.open_error;
        std::string text;
        EXPECT_EQ(SocketCAN_Open(ch, c.device, c.bitrate, {}, text), 2) << c.text_part;
        EXPECT_NE(text.find(c.text_part), std::string::npos) << text;
        EXPECT_EQ(ch.handle, kNetNone);
    }
}

// A German run gives every reason in German; shell commands stay as typed.
TEST_F(SocketCanChannel, OpenFailuresSpeakTheRunsLanguage) {
    Messages_Writable().LngId = 1;
    struct Case {
        std::string answer;
        int open_error;
        uint32_t bitrate;
        const char* text;
    } cases[] = {
        {Link_Answer({}), kSysErrNotAvailable, 500000, "SocketCAN ist auf diesem System nicht verfügbar"},
        {Link_Answer({}), kSysErrFamilyNotSupported, 500000,
         "SocketCAN: dieser Kernel kann kein CAN (laden Sie es mit \"sudo modprobe can_raw\")"},
        {Error_Answer(kSysErrNoDevice), 0, 500000,
         "SocketCAN-Gerät can0 existiert nicht (die Geräte zeigt \"ip link show type can\")"},
        {Link_Answer({}), 0, 125000,
         "SocketCAN-Gerät can0 läuft mit 500000 bit/s, nicht mit den verlangten 125000 bit/s; ändern Sie das "
         "mit \"sudo ip link set can0 down && sudo ip link set can0 type can bitrate 125000 && sudo ip link "
         "set can0 up\""},
    };
    for (const Case& c : cases) {
        kernel.link_answer = c.answer;
        kernel.open_error = c.open_error;
        std::string text;
        EXPECT_EQ(SocketCAN_Open(ch, "can0", c.bitrate, {}, text), 2) << c.text;
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(SocketCAN_Error_Text(kCanErrorFlag | kCanErrBusOff), "SocketCAN-Fehlerframe: Bus-off-Zustand");
}

// The real kernel answers the link question even without CAN support.
TEST_F(SocketCanRealKernel, MissingDeviceAndADeviceThatIsNoCanDevice) {
    SocketCAN_Calls_Reset();
    struct Case {
        const char* device;
        const char* text_part;
    } cases[] = {
        {"qorno0", "SocketCAN device qorno0 does not exist"},
        {"lo", "SocketCAN: lo is not a CAN device"},
    };
    for (const Case& c : cases) {
        SocketCAN_Channel ch;
        std::string text;
        EXPECT_EQ(SocketCAN_Open(ch, c.device, 500000, {}, text), 2);
        EXPECT_NE(text.find(c.text_part), std::string::npos) << text;
    }
}

// The socket call itself: this kernel has no CAN, a kernel with CAN refuses
// to bind a raw CAN socket to a device that is not CAN. Either way: no socket.
TEST_F(SocketCanRealKernel, OpeningOnADeviceThatIsNoCanDeviceFails) {
    int sys_error = 0;
    std::string error;
    const Net_Handle h = Net_Can_Open("lo", sys_error, error);
    EXPECT_EQ(h, kNetNone);
    EXPECT_TRUE(sys_error == kSysErrFamilyNotSupported || sys_error == kSysErrNoDevice) << sys_error;
    EXPECT_FALSE(error.empty());
    Net_Close(h);
}
