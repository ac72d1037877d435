// The socketcand client: its message pieces, and a connection to qorsim and
// to servers that misbehave.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "can/can_interface.h"
#include "can/socketcand.h"
#include "support/english_texts.h"
#include "support/qorsim_harness.h"

namespace {

int64_t Now_Ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A TCP listener on a free loopback port that accepts and then does what
// the test says: nothing (a server that never greets), or sends text.
class Test_Server {
public:
    Test_Server() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Test_Server() {
        if (peer_ >= 0) close(peer_);
        close(fd_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Takes the waiting connection (the client's connect has completed).
    bool Accept() {
        peer_ = accept(fd_, nullptr, nullptr);
        return peer_ >= 0;
    }
    void Send(const std::string& text) { (void)!write(peer_, text.data(), text.size()); }
    // One "< ... >" message from the client ("" when it closed).
    std::string Read_Message() {
        std::string m;
        char ch;
        while (read(peer_, &ch, 1) == 1) {
            m.push_back(ch);
            if (ch == '>') return m;
        }
        return "";
    }

private:
    int fd_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
};

CAN_Frame Frame(uint32_t id, uint8_t type, std::initializer_list<uint8_t> data) {
    CAN_Frame f;
    f.ID = id;
    f.MSGTYPE = type;
    for (uint8_t b : data) f.DATA[f.LEN++] = b;
    return f;
}

}  // namespace

using SocketcandConnection = English_Texts;
using SocketcandFamily = English_Texts;
using SocketcandProtocol = English_Texts;

TEST_F(SocketcandProtocol, MessagesAreTakenWholeFromAStream) {
    std::string in = "junk< hi >< frame 123 1.000001 0102 ><ok";
    std::vector<std::string> w;
    ASSERT_TRUE(Socketcand_Take_Message(in, w));
    EXPECT_EQ(w, (std::vector<std::string>{"hi"}));
    ASSERT_TRUE(Socketcand_Take_Message(in, w));
    EXPECT_EQ(w, (std::vector<std::string>{"frame", "123", "1.000001", "0102"}));
    EXPECT_FALSE(Socketcand_Take_Message(in, w));
    EXPECT_EQ(in, "<ok");  // the unfinished message waits for its end
    in += " >";
    ASSERT_TRUE(Socketcand_Take_Message(in, w));
    EXPECT_EQ(w, (std::vector<std::string>{"ok"}));
}

TEST_F(SocketcandProtocol, SendTextKeepsTheFrameType) {
    struct Case {
        CAN_Frame frame;
        const char* text;
    } cases[] = {
        {Frame(0x1FFFFFF1, 2, {0x20, 0x10, 1, 2, 3, 4}), "< send 1FFFFFF1 6 20 10 01 02 03 04 >"},
        {Frame(0x7F1, 0, {0x00, 0x00}), "< send 7F1 2 00 00 >"},
        // a small 29-bit identifier keeps its 8 digits, or it would turn 11-bit
        {Frame(0x12, 2, {}), "< send 00000012 0 >"},
        {Frame(0x5, 0, {0xFF}), "< send 005 1 FF >"},
    };
    for (const Case& c : cases) EXPECT_EQ(Socketcand_Send_Text(c.frame), c.text);
}

TEST_F(SocketcandProtocol, FrameMessagesAreReadOrRefused) {
    struct Case {
        std::vector<std::string> words;
        bool ok;
        uint32_t id;
        uint8_t type;
        uint8_t len;
    } cases[] = {
        {{"frame", "1FFFFFF0", "1700000000.123456", "0001020304050607"}, true, 0x1FFFFFF0, 2, 8},
        {{"frame", "7F2", "1.5", "2100"}, true, 0x7F2, 0, 2},
        {{"frame", "00000012", "1.5", "AA"}, true, 0x12, 2, 1},
        {{"frame", "123", "1.5"}, true, 0x123, 0, 0},  // no data: the word is missing
        {{"frame", "123", "1.5", "ABC"}, false, 0, 0, 0},
        {{"frame", "XYZ", "1.5", "00"}, false, 0, 0, 0},
        {{"frame", "3FFFFFFF", "1.5", "00"}, false, 0, 0, 0},
        {{"frame", "123", "1.5", "000102030405060708"}, false, 0, 0, 0},
        {{"ok"}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CAN_Frame f;
        ASSERT_EQ(Socketcand_Parse_Frame(c.words, f), c.ok) << c.words[0] << " " << c.words.size();
        if (!c.ok) continue;
        EXPECT_EQ(f.ID, c.id);
        EXPECT_EQ(f.MSGTYPE, c.type);
        EXPECT_EQ(f.LEN, c.len);
    }
    CAN_Frame f;
    ASSERT_TRUE(Socketcand_Parse_Frame({"frame", "7F2", "1.5", "2100"}, f));
    EXPECT_EQ(f.DATA[0], 0x21);
    EXPECT_EQ(f.DATA[1], 0x00);
}

TEST_F(SocketcandProtocol, ServerAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1:29536", true, "127.0.0.1", 29536},
        {"teststand-7:4000", true, "teststand-7", 4000},
        {"10.0.0.2", true, "10.0.0.2", kSocketcandDefaultPort},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:12a", false, "", 0},
        {":29536", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        Socketcand_Address a;
        std::string error;
        ASSERT_EQ(Socketcand_Parse_Address(c.text, a, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a.host, c.host);
            EXPECT_EQ(a.port, c.port);
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

TEST_F(SocketcandConnection, FramesBothWaysThroughQorsim) {
    Qorsim sim("[bus]\nbitrate = 500k\ntiming = off\n");
    ASSERT_TRUE(sim.ok());
    Bus_Client peer(sim.port());
    ASSERT_TRUE(peer.ok());
    Socketcand_Connection c;
    std::string text;
    ASSERT_EQ(Socketcand_Open(c, sim.Address(), "can0", 500000, text), 0) << text;
    EXPECT_EQ(text, "");  // qorsim takes the bit rate: no notice

    CAN_Frame empty;
    EXPECT_EQ(Socketcand_Read(c, empty), kStatusQueueEmpty);
    // Too wide for its type: refused, never sent as another identifier.
    EXPECT_EQ(Socketcand_Write(c, Frame(0x800, 0, {1})), kStatusBadFrame);
    EXPECT_EQ(Socketcand_Write(c, Frame(0x20000000, 2, {1})), kStatusBadFrame);
    ASSERT_EQ(Socketcand_Write(c, Frame(0x1FFFFFF1, 2, {0x00, 0x00})), 0u);
    Bus_Message m;
    ASSERT_TRUE(peer.Next_Frame(m));
    EXPECT_EQ(m.id, "1FFFFFF1");
    EXPECT_EQ(m.data, "0000");

    ASSERT_TRUE(peer.Send_Text("< send 7F2 3 21 00 FF >"));
    const int64_t start = Now_Ms();
    ASSERT_TRUE(Socketcand_Wait(c, 2000));
    EXPECT_LT(Now_Ms() - start, 1000);
    CAN_Frame got;
    ASSERT_EQ(Socketcand_Read(c, got), 0u);
    EXPECT_EQ(got.ID, 0x7F2u);
    EXPECT_EQ(got.MSGTYPE, 0);
    EXPECT_EQ(got.LEN, 3);
    EXPECT_EQ(got.DATA[2], 0xFF);

    // Nothing more: the wait sleeps its time and says so.
    const int64_t idle = Now_Ms();
    EXPECT_FALSE(Socketcand_Wait(c, 150));
    EXPECT_GE(Now_Ms() - idle, 140);
    Socketcand_Close(c);
}

TEST_F(SocketcandConnection, AServerThatEndsMidRunIsReportedNeverWaitedFor) {
    Qorsim sim;
    ASSERT_TRUE(sim.ok());
    Socketcand_Connection c;
    std::string text;
    ASSERT_EQ(Socketcand_Open(c, sim.Address(), "can0", 0, text), 0) << text;
    ASSERT_TRUE(sim.Stop());
    const int64_t start = Now_Ms();
    EXPECT_TRUE(Socketcand_Wait(c, 5000));  // the end wakes the wait
    EXPECT_LT(Now_Ms() - start, 2000);
    CAN_Frame f;
    EXPECT_EQ(Socketcand_Read(c, f), kSocketcandClosed);
    EXPECT_EQ(Socketcand_Write(c, Frame(0x123, 0, {1})), kSocketcandClosed);
    EXPECT_EQ(Socketcand_Error_Text(kSocketcandClosed), "socketcand: the server closed the connection");
}

// Far more than 64 KiB of complete frames waiting at once is a busy bus,
// not an answer without end; only one message without its end is.
TEST_F(SocketcandConnection, ABusyBusIsNotAnAnswerWithoutEnd) {
    Test_Server s;
    constexpr int kFrames = 5000;  // about 200 KB
    std::thread server([&] {
        if (!s.Accept()) return;
        s.Send("< hi >");
        s.Read_Message();  // open
        s.Send("< ok >");
        s.Read_Message();  // rawmode
        s.Send("< ok >");
        std::string burst;
        for (int i = 0; i < kFrames; ++i) burst += "< frame 123 1.000000 0102030405060708 >";
        s.Send(burst + "< frame 456 2.000000 AA >");
        // Then one message that never ends.
        s.Send("< frame 789 3.000000 " + std::string(70000, '0'));
        s.Read_Message();  // until the client lets go
    });
    Socketcand_Connection c;
    std::string text;
    ASSERT_EQ(Socketcand_Open(c, s.Address(), "can0", 0, text), 0) << text;
    // The frames pile up while nobody reads, as in a WAIT.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int frames = 0;
    bool last = false;
    uint32_t status = 0;
    for (const int64_t end = Now_Ms() + 60000; !last && Now_Ms() < end;) {
        CAN_Frame f;
        status = Socketcand_Read(c, f);
        if (status == kStatusQueueEmpty) {
            Socketcand_Wait(c, 100);
            continue;
        }
        if (status != 0) break;
        ++frames;
        last = f.ID == 0x456;
    }
    EXPECT_TRUE(last) << "status " << status << ": " << c.fault_text;
    EXPECT_EQ(frames, kFrames + 1);
    // The endless message is still refused.
    CAN_Frame f;
    for (const int64_t end = Now_Ms() + 60000; status == 0 || status == kStatusQueueEmpty;) {
        if (Now_Ms() > end) break;
        Socketcand_Wait(c, 100);
        status = Socketcand_Read(c, f);
    }
    EXPECT_EQ(status, kSocketcandProtocol);
    EXPECT_EQ(c.fault_text, "an answer without end");
    Socketcand_Close(c);
    server.join();
}

TEST_F(SocketcandConnection, OpenFailuresEndInBoundedTimeWithTheirReason) {
    // Nobody listens: the port of a server that has gone.
    std::string gone;
    {
        Test_Server s;
        gone = s.Address();
    }
    Socketcand_Connection c;
    std::string text;
    EXPECT_EQ(Socketcand_Open(c, gone, "can0", 0, text), 2);
    EXPECT_NE(text.find("refused the connection"), std::string::npos) << text;

    // A server that accepts and never greets.
    Test_Server silent;
    const int64_t start = Now_Ms();
    EXPECT_EQ(Socketcand_Open(c, silent.Address(), "can0", 0, text), 2);
    const int64_t took = Now_Ms() - start;
    EXPECT_GE(took, static_cast<int64_t>(kSocketcandAnswerMs) - 50);
    // Ends at its answer time; ten seconds more only on a busy machine.
    EXPECT_LT(took, static_cast<int64_t>(kSocketcandAnswerMs) + 10000);
    EXPECT_NE(text.find("sent no greeting"), std::string::npos) << text;

    // Bad settings never reach the network.
    EXPECT_EQ(Socketcand_Open(c, "127.0.0.1:99999", "can0", 0, text), 2);
    EXPECT_NE(text.find("not 1..65535"), std::string::npos) << text;
    EXPECT_EQ(Socketcand_Open(c, "127.0.0.1:1", "bus with blank", 0, text), 2);
    EXPECT_NE(text.find("bus name"), std::string::npos) << text;
}

TEST_F(SocketcandConnection, PlainServerWithoutBitRateGivesANoticeAndARefusedBusAText) {
    struct Case {
        const char* open_answer;
        int16_t result;
        const char* text_part;
    } cases[] = {
        {"< ok >", 0, "does not set the bit rate"},
        {"< error could not open bus >", 2, "bus can7 refused"},
    };
    for (const Case& k : cases) {
        Test_Server server;
        // A plain socketcand daemon: it knows no bit rate command.
        std::thread serve([&] {
            if (!server.Accept()) return;
            server.Send("< hi >");
            const char* answers[] = {"< error unknown command >", k.open_answer, "< ok >"};
            for (const char* a : answers) {
                if (server.Read_Message().empty()) return;
                server.Send(a);
            }
        });
        Socketcand_Connection c;
        std::string text;
        EXPECT_EQ(Socketcand_Open(c, server.Address(), "can7", 250000, text), k.result);
        EXPECT_NE(text.find(k.text_part), std::string::npos) << text;
        Socketcand_Close(c);
        serve.join();
    }
}

TEST_F(SocketcandFamily, ForgettingLeavesEverySlotAsNew) {
    Socketcand_Family_State& s = Socketcand_Family();
    s.server = "10.0.0.1:29536";
    s.bus = "vcan3";
    for (Socketcand_Connection& c : s.slots) {
        c.address.host = "10.0.0.1";
        c.address.port = 1;
        c.bus = "vcan3";
        c.bitrate = 500000;
        c.in = "< frame";
        c.frames.push_back(Frame(0x7F2, 0, {1}));
        c.fault = 7;
        c.fault_text = "gone";
        c.server_error = "< error >";
    }
    CAN_Layer_Reset();
    EXPECT_EQ(s.server, "");
    EXPECT_EQ(s.bus, "can0");
    const Socketcand_Connection fresh;
    for (const Socketcand_Connection& c : s.slots) {
        EXPECT_EQ(c.handle, fresh.handle);
        EXPECT_EQ(c.address.host, "");
        EXPECT_EQ(c.address.port, fresh.address.port);
        EXPECT_EQ(c.bus, "");
        EXPECT_EQ(c.bitrate, 0u);
        EXPECT_EQ(c.in, "");
        EXPECT_TRUE(c.frames.empty());
        EXPECT_EQ(c.fault, 0u);
        EXPECT_EQ(c.fault_text, "");
        EXPECT_EQ(c.server_error, "");
    }
}
