// qorsim seen from its clients, and its bus core in-process.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <chrono>

#include "bus/bus.h"
#include "bus/ini.h"
#include "bus/tcp_front_end.h"
#include "can/baud_rates.h"
#include "common/text.h"
#include "support/qorsim_harness.h"

namespace {

TEST(Qorsim, DeliversToEveryOtherClientNeverBack) {
    Qorsim sim;
    ASSERT_TRUE(sim.ok());
    Bus_Client a(sim.port()), b(sim.port()), c(sim.port());
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    ASSERT_TRUE(a.Send_Text("< send 1FFFFFF1 2 0 0 >"));
    ASSERT_TRUE(a.Send_Text("< send 7f1 3 20 a b >"));
    for (Bus_Client* peer : {&b, &c}) {
        Bus_Message m;
        ASSERT_TRUE(peer->Next_Frame(m));
        EXPECT_EQ(m.id, "1FFFFFF1");
        EXPECT_EQ(m.data, "0000");
        EXPECT_GT(m.time, 1.6e9);  // seconds since the epoch
        ASSERT_TRUE(peer->Next_Frame(m));
        EXPECT_EQ(m.id, "7F1");
        EXPECT_EQ(m.data, "200A0B");
    }
    EXPECT_TRUE(a.Frames_For(200).empty());
}

TEST(Qorsim, RejectsMalformedCommands) {
    Qorsim sim;
    ASSERT_TRUE(sim.ok());
    Bus_Client a(sim.port());
    ASSERT_TRUE(a.ok());
    std::string reply;
    for (const char* bad : {"< send 123 9 1 2 3 4 5 6 7 8 9 >", "< send 123 2 1 >",
                            "< send 123456789 0 >", "< send 12G 0 >", "< fly >"}) {
        ASSERT_TRUE(a.Send_Text(bad));
        ASSERT_TRUE(a.Reply(reply)) << bad;
        EXPECT_EQ(reply.rfind(" error", 0), 0u) << bad << " -> " << reply;
    }
}

TEST(Qorsim, ClientsAtAnotherBitRateNeitherSendNorReceive) {
    Qorsim sim("[bus]\nbitrate = 250k\n");
    ASSERT_TRUE(sim.ok());
    Bus_Client right(sim.port(), 250000), wrong(sim.port(), 125000), plain(sim.port());
    ASSERT_TRUE(right.ok() && wrong.ok() && plain.ok());
    ASSERT_TRUE(wrong.Send_Text("< send 100 1 01 >"));
    ASSERT_TRUE(right.Send_Text("< send 200 1 02 >"));
    std::vector<Bus_Message> at_plain = plain.Frames_For(300);
    ASSERT_EQ(at_plain.size(), 1u);
    EXPECT_EQ(at_plain[0].id, "200");
    EXPECT_TRUE(wrong.Frames_For(100).empty());
    EXPECT_TRUE(right.Frames_For(100).empty());
    std::string reply;
    ASSERT_TRUE(plain.Send_Text("< stats >"));
    ASSERT_TRUE(plain.Reply(reply));
    EXPECT_EQ(reply.substr(0, 9), " stats 1 ");
    EXPECT_EQ(reply.substr(reply.size() - 3), " 1 ");  // one frame dropped
}

TEST(Qorsim, FramesOccupyTheBusForTheirBitTime) {
    Qorsim sim;  // 125k, timing on
    ASSERT_TRUE(sim.ok());
    Bus_Client tx(sim.port()), rx(sim.port());
    ASSERT_TRUE(tx.ok() && rx.ok());
    std::string reply;
    Sim_Frame f;
    f.id = 0x1FFFFFF3;
    f.extended = true;
    f.len = 8;
    for (int i = 0; i < 8; ++i) f.data[i] = static_cast<uint8_t>(0x11 * i);
    const double frame_s = Sim_Bus::Frame_Bits(f) / 125000.0;
    // Sent at once: they go out back to back, one bit time apart.
    std::string burst;
    for (int i = 0; i < 20; ++i) burst += "< send 1FFFFFF3 8 00 11 22 33 44 55 66 77 >";
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(tx.Send_Text(burst));
    std::vector<Bus_Message> got;
    Bus_Message m;
    while (got.size() < 20 && rx.Next_Frame(m)) got.push_back(m);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(got.size(), 20u);
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_NEAR(got[i].time - got[i - 1].time, frame_s, 2e-6) << i;
    EXPECT_GE(wall, 19 * frame_s);
    ASSERT_TRUE(rx.Send_Text("< stats reset >"));
    ASSERT_TRUE(rx.Reply(reply));
    EXPECT_EQ(reply, " stats 20 " + std::to_string(static_cast<uint64_t>(20 * frame_s * 1e6)) + " 0 ");
    ASSERT_TRUE(rx.Send_Text("< stats >"));
    ASSERT_TRUE(rx.Reply(reply));
    EXPECT_EQ(reply, " stats 0 0 0 ");
}

// Asks "< stats KIND reset >" and gives its three figures; after the reset
// the same question must find them at 0.
static bool Stats_Then_Reset(Bus_Client& c, const std::string& kind, uint64_t (&figures)[3]) {
    std::string reply;
    if (!c.Send_Text("< stats " + kind + " reset >") || !c.Reply(reply)) return false;
    std::istringstream words(reply);
    std::string stats, name;
    if (!(words >> stats >> name >> figures[0] >> figures[1] >> figures[2]) || stats != "stats" ||
        name != kind)
        return false;
    return c.Send_Text("< stats " + kind + " >") && c.Reply(reply) &&
           reply == " stats " + kind + " 0 0 0 ";
}

TEST(Qorsim, SleepsTowardsAFramesEndAndReportsHowLateItWokeAndHandedItOver) {
    // At 5 kbit/s the frame lasts about 25 ms: long enough that qorsim
    // sleeps towards its end even when a busy machine lets it read the frame
    // late (at 125k it may come to the frame after its end, and not sleep).
    Qorsim sim("[bus]\nbitrate = 5k\n");  // timing on
    ASSERT_TRUE(sim.ok());
    Bus_Client tx(sim.port()), rx(sim.port());
    ASSERT_TRUE(tx.ok() && rx.ok());
    ASSERT_TRUE(tx.Send_Text("< send 123 8 01 02 03 04 05 06 07 08 >"));
    Bus_Message m;
    ASSERT_TRUE(rx.Next_Frame(m));
    // count, mean and most late in microseconds
    uint64_t wake[3] = {};
    ASSERT_TRUE(Stats_Then_Reset(rx, "wake", wake));
    // The frame's end was an event the loop came to.
    EXPECT_GE(wake[0], 1u);
    EXPECT_LE(wake[1], wake[2]);
    // rx awaited the frame: its hand-over was counted, with the send's time.
    uint64_t deliver[3] = {};
    ASSERT_TRUE(Stats_Then_Reset(rx, "deliver", deliver));
    EXPECT_EQ(deliver[0], 1u);
    EXPECT_GT(deliver[2], 0u);
}

// A client on the Unix-domain socket speaks in packets, which the kernel
// stamps with their send time: a frame is on the bus from when it was sent,
// even when qorsim could not read it for 300 ms. A message longer than a
// packet spans packets, both ways.
TEST(Qorsim, UnixDomainClientsAreStampedAndLongMessagesSpanPackets) {
    Temp_Dir dir;
    const std::string path = dir.File("bus.sock");
    Qorsim sim("", {"--unix", path});
    ASSERT_TRUE(sim.ok());
    Bus_Client sender(path), listener(sim.port());
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE(listener.ok());

    // qorsim is stopped while the frame is sent and for a while after: the
    // frame's time on the bus comes after the moment before the send and
    // before the moment qorsim was let go, when it could first read the
    // frame, however long a busy machine took over each step. A loop that
    // was not asleep without a deadline when it was stopped wakes first on
    // being let go and then rightly holds the frame to the time it last
    // looked at the bus; that happens now and then, so the frame is sent up
    // to five times. A qorsim that stamped no send times would fail every
    // one.
    const auto wall_s = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    bool stamped = false;
    std::string tries;
    for (int attempt = 0; attempt < 5 && !stamped; ++attempt) {
        ASSERT_EQ(kill(sim.child().pid(), SIGSTOP), 0);
        const double before_s = wall_s();
        ASSERT_TRUE(sender.Send_Text("< send 123 1 AA >"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double resumed_s = wall_s();
        ASSERT_EQ(kill(sim.child().pid(), SIGCONT), 0);
        Bus_Message m;
        ASSERT_TRUE(listener.Next_Frame(m));
        EXPECT_EQ(m.id, "123");
        // 1 ms of slack: the time is printed in microseconds, the clocks read
        // apart.
        EXPECT_GT(m.time, before_s - 0.001);
        stamped = m.time < resumed_s;
        tries += " " + std::to_string(m.time - before_s) + " s after the send (let go after " +
                 std::to_string(resumed_s - before_s) + " s);";
    }
    EXPECT_TRUE(stamped) << "the frame went on the bus when qorsim read it, not when it was sent:" << tries;

    const std::string state(6000, 'x');
    ASSERT_TRUE(sender.Send_Text("< canapi2 set DEV " + state + " >< canapi2 get DEV >"));
    std::string body;
    ASSERT_TRUE(sender.Reply(body));
    EXPECT_EQ(body, " ok ");
    ASSERT_TRUE(sender.Reply(body));
    EXPECT_EQ(body, " canapi2 state - " + state + " ");
}

TEST(Qorsim, EndsCleanlyOnSigtermAndMakesTheDumpDirectory) {
    Temp_Dir dir;
    Qorsim sim("", {"--dump", dir.File("dump/sub")});
    ASSERT_TRUE(sim.ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("dump/sub")));
    sim.child().Signal(SIGTERM);
    Process_Result r = sim.child().Wait(5000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.signal, 0);
}

TEST(Qorsim, BadConfigurationIsRefused) {
    Temp_Dir dir;
    Process_Options o;
    o.args = {"--listen", "127.0.0.1:0", "--config",
              dir.Write("q.ini", "[bus]\nbitrate = fast\n")};
    Process_Result r = Run_Process(Bin_Path("qorsim"), o);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("bitrate"), std::string::npos) << r.err;
}

TEST(Qorsim, UsageOffersTheLinuxFrontEnds) {
    Process_Options o;
    o.args = {"--help"};
    Process_Result r = Run_Process(Bin_Path("qorsim"), o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("usage: qorsim [--listen HOST:PORT] [--port-file FILE] [--config FILE] [--log FILE] "
                         "[--dump DIR] [--unix PATH] [--candevice IFACE]\n"),
              std::string::npos)
        << r.err;
}

// A node that records what reaches it.
class Recorder : public Sim_Node {
public:
    explicit Recorder(std::string name, uint32_t rate = 0) : name_(std::move(name)), rate_(rate) {}
    std::string Node_Name() const override { return name_; }
    uint32_t Node_Bitrate() const override { return rate_; }
    void On_Frame(const Sim_Frame& f, uint64_t now_us) override {
        ids.push_back(f.id);
        times.push_back(now_us);
    }
    void On_Timer(uint64_t now_us) override { timer_at = now_us; }
    std::vector<uint32_t> ids;
    std::vector<uint64_t> times;
    uint64_t timer_at = 0;

private:
    std::string name_;
    uint32_t rate_;
};

struct Manual_Bus {
    Manual_Bus(uint32_t rate, bool timing) : bus(rate, timing) {
        bus.clock_ns = [this] { return now_ns; };
    }
    void Advance_To_Us(uint64_t us) {
        now_ns = us * 1000;
        bus.Run_Due();
    }
    uint64_t now_ns = 0;
    Sim_Bus bus;
};

Sim_Frame Frame(uint32_t id, bool ext, uint8_t len = 0) {
    Sim_Frame f;
    f.id = id;
    f.extended = ext;
    f.len = len;
    return f;
}

TEST(Sim_Bus_Core, LowestIdentifierWinsWhenTheBusGoesIdle) {
    Manual_Bus m(125000, true);
    Recorder a("a"), b("b"), listener("l");
    m.bus.Attach(&a);
    m.bus.Attach(&b);
    m.bus.Attach(&listener);
    m.bus.Transmit(&a, Frame(0x300, false));  // takes the idle bus
    m.Advance_To_Us(0);
    m.bus.Transmit(&a, Frame(0x200, false));
    m.bus.Transmit(&b, Frame(0x100, false));
    m.bus.Transmit(&b, Frame(0x080, true));  // base identifier 0: wins over 100h
    m.bus.Transmit(&a, Frame(0x080 << 18, true));  // base identifier 80h
    m.Advance_To_Us(10000);
    ASSERT_EQ(listener.ids.size(), 5u);
    EXPECT_EQ(listener.ids[0], 0x300u);
    EXPECT_EQ(listener.ids[1], 0x080u);       // extended, base 0
    EXPECT_EQ(listener.ids[2], 0x080u << 18);  // extended, base 80h
    EXPECT_EQ(listener.ids[3], 0x100u);
    EXPECT_EQ(listener.ids[4], 0x200u);
    // Senders do not hear themselves.
    EXPECT_EQ(a.ids.size(), 2u);
    EXPECT_EQ(b.ids.size(), 3u);
}

TEST(Sim_Bus_Core, StandardBeatsExtendedWithTheSameBaseIdentifier) {
    EXPECT_LT(Sim_Bus::Arbitration_Key(Frame(0x123, false)),
              Sim_Bus::Arbitration_Key(Frame(0x123u << 18, true)));
    EXPECT_LT(Sim_Bus::Arbitration_Key(Frame(0x123u << 18 | 0x3FFFF, true)),
              Sim_Bus::Arbitration_Key(Frame(0x124, false)));
}

TEST(Sim_Bus_Core, FrameLengthsWithStuffBits) {
    // Without stuff bits a standard frame is 47 + 8n bits, an extended one
    // 67 + 8n; stuffing adds at most one bit per four after the first.
    for (uint8_t len : {0, 1, 8}) {
        for (bool ext : {false, true}) {
            for (uint32_t id : {0u, 0x555u, 0x7FFu, 0x1FFFFFFFu}) {
                Sim_Frame f = Frame(ext ? id : id & 0x7FF, ext, len);
                for (int i = 0; i < len; ++i) f.data[i] = static_cast<uint8_t>(i * 37);
                uint32_t plain = (ext ? 67u : 47u) + 8u * len;
                uint32_t stuffable = plain - 13;
                uint32_t bits = Sim_Bus::Frame_Bits(f);
                EXPECT_GE(bits, plain);
                EXPECT_LE(bits, plain + (stuffable - 1) / 4);
            }
        }
    }
    // Eleven dominant identifier bits after the start bit force stuffing.
    EXPECT_GT(Sim_Bus::Frame_Bits(Frame(0, false)), 47u);
    EXPECT_EQ(Sim_Bus::Frame_Time_Ns(Frame(0x555, false), 125000),
              Sim_Bus::Frame_Bits(Frame(0x555, false)) * 8000ull);
}

TEST(Sim_Bus_Core, TimeOnTheBusAndTimers) {
    Manual_Bus m(500000, true);
    Recorder a("a"), b("b");
    m.bus.Attach(&a);
    m.bus.Attach(&b);
    Sim_Frame f = Frame(0x1FFFFFF1, true, 8);
    const uint64_t us = Sim_Bus::Frame_Time_Ns(f, 500000) / 1000;
    m.bus.Transmit(&a, f, 100);  // after a delay
    m.bus.Set_Timer(&b, 50);
    m.Advance_To_Us(60);
    EXPECT_EQ(b.timer_at, 50u);
    EXPECT_TRUE(b.ids.empty());
    m.Advance_To_Us(100 + us - 1);
    EXPECT_TRUE(b.ids.empty());
    m.Advance_To_Us(100 + us + 1);
    ASSERT_EQ(b.times.size(), 1u);
    EXPECT_EQ(b.times[0], 100 + us);
    EXPECT_EQ(m.bus.Stats().frames, 1u);
    EXPECT_EQ(m.bus.Stats().busy_ns, Sim_Bus::Frame_Time_Ns(f, 500000));
}

TEST(Sim_Bus_Core, NodeAtAnotherRateIsCutOff) {
    Manual_Bus m(125000, false);
    Recorder fast("fast", 500000), fine("fine", 125000), other("other");
    m.bus.Attach(&fast);
    m.bus.Attach(&fine);
    m.bus.Attach(&other);
    m.bus.Transmit(&fast, Frame(1, false));
    m.bus.Transmit(&fine, Frame(2, false));
    m.Advance_To_Us(1);
    EXPECT_TRUE(fast.ids.empty());
    EXPECT_EQ(other.ids, std::vector<uint32_t>{2});
    EXPECT_EQ(m.bus.Stats().dropped, 1u);
}

// A module's part in an exchange: it answers every frame it hears, 50 us
// after its end.
class Answerer : public Recorder {
public:
    Answerer(Sim_Bus& bus, uint32_t answer_id) : Recorder("module"), bus_(bus), answer_id_(answer_id) {}
    void On_Frame(const Sim_Frame& f, uint64_t now_us) override {
        Recorder::On_Frame(f, now_us);
        bus_.Transmit(this, Frame(answer_id_, false, 8), 50);
    }

private:
    Sim_Bus& bus_;
    uint32_t answer_id_;
};

// A client of the front end: what it hears leaves the process.
class Outside : public Recorder {
public:
    using Recorder::Recorder;
    bool Hands_Frames_Out() const override { return true; }
};

// The end of a frame only modules hear is handled while the frame is still
// on the wire, so the loop needs no wake-up for it; everything seen from
// outside keeps its exact bus time, including a client's frame that arrives
// before that end and wins the next start over the module's answer.
TEST(Sim_Bus_Core, AFrameOnlyModulesHearEndsEarlyWithItsOwnTimes) {
    Manual_Bus m(125000, true);
    Outside client("client");
    Answerer module(m.bus, 0x200);
    m.bus.Attach(&client);
    m.bus.Attach(&module);
    const Sim_Frame request = Frame(0x300, false, 8);
    const uint64_t t1 = Sim_Bus::Frame_Time_Ns(request, 125000);
    m.bus.Transmit(&client, request);
    m.Advance_To_Us(0);
    ASSERT_TRUE(m.bus.Finish_Unheard_Early());
    ASSERT_EQ(module.times, std::vector<uint64_t>{t1 / 1000});  // its own end, not now
    EXPECT_EQ(m.now_ns, 0u);

    // The answer is what the loop sleeps towards: its end, as if it won 50 us
    // after t1.
    const Sim_Node* sender = nullptr;
    uint64_t end_ns = 0;
    const uint64_t answer_ns = Sim_Bus::Frame_Time_Ns(Frame(0x200, false, 8), 125000);
    ASSERT_TRUE(m.bus.Next_Frame_End(sender, end_ns));
    EXPECT_EQ(sender, &module);
    EXPECT_EQ(end_ns, t1 + 50000 + answer_ns);

    // A client's frame that arrived before t1 competes at t1 and wins.
    m.now_ns = t1 / 2;
    m.bus.Set_Arrival_Ns(t1 / 3);
    m.bus.Transmit(&client, Frame(0x100, false, 0));
    m.bus.Set_Arrival_Ns(Sim_Bus::kNever);
    m.Advance_To_Us(10000);
    const uint64_t second_ns = Sim_Bus::Frame_Time_Ns(Frame(0x100, false, 0), 125000);
    EXPECT_EQ(module.ids, (std::vector<uint32_t>{0x300, 0x100}));
    EXPECT_EQ(module.times, (std::vector<uint64_t>{t1 / 1000, (t1 + second_ns) / 1000}));
    ASSERT_EQ(client.ids, (std::vector<uint32_t>{0x200, 0x200}));
    EXPECT_EQ(client.times[0], (t1 + second_ns + answer_ns) / 1000);
    EXPECT_EQ(m.bus.Stats().frames, 4u);
}

TEST(Sim_Bus_Core, AFrameWaitsForItsEndWhenSomeoneOutsideHearsItOrATimerComesFirst) {
    for (const bool timer : {false, true}) {
        SCOPED_TRACE(timer ? "a timer before the end" : "a second client");
        Manual_Bus m(125000, true);
        Outside client("client"), other("other");
        Answerer module(m.bus, 0x200);
        m.bus.Attach(&client);
        m.bus.Attach(&module);
        if (timer) m.bus.Set_Timer(&module, 20);
        else m.bus.Attach(&other);
        m.bus.Transmit(&client, Frame(0x300, false, 8));
        m.Advance_To_Us(0);
        EXPECT_FALSE(m.bus.Finish_Unheard_Early());
        EXPECT_TRUE(module.ids.empty());
        EXPECT_TRUE(other.ids.empty());
        m.Advance_To_Us(10000);
        EXPECT_EQ(module.ids, std::vector<uint32_t>{0x300});
    }
}

TEST(Sim_Ini, SectionsKeysAndComments) {
    Ini_File ini;
    std::string error;
    ASSERT_TRUE(Ini_Parse("; top\n[Bus]\nBitRate = 250k ; rate\n[module left door]\nserial=0x10\n",
                          ini, error))
        << error;
    ASSERT_NE(ini.Find("bus"), nullptr);
    EXPECT_EQ(ini.Find("bus")->Get("bitrate"), "250k");
    ASSERT_EQ(ini.With_Prefix("module ").size(), 1u);
    EXPECT_EQ(ini.With_Prefix("module ")[0]->name, "module left door");
    unsigned long long v = 0;
    EXPECT_TRUE(Ini_Number(ini.With_Prefix("module ")[0]->Get("serial"), v));
    EXPECT_EQ(v, 16u);
    EXPECT_FALSE(Ini_Parse("[bus\n", ini, error));
    EXPECT_FALSE(Ini_Parse("[bus]\njunk\n", ini, error));
    EXPECT_EQ(Parse_Bitrate("83.333k"), 83333u);
    // Every rate name of the flasher means in qorsim the bit/s its bit
    // timing runs at.
    for (int i = 0; i < kBaudTableSize; ++i) {
        const Baud_Entry& e = Baud_Table()[i];
        if (Bit_Timing_To_Bitrate(e.bit_timing) == 0) continue;  // "user-def"
        EXPECT_EQ(Parse_Bitrate(e.name), static_cast<uint32_t>(Bit_Timing_To_Bitrate(e.bit_timing))) << e.name;
        EXPECT_EQ(Parse_Bitrate(To_Upper(e.name)), Parse_Bitrate(e.name)) << e.name;
    }
    EXPECT_EQ(Parse_Bitrate("1M"), 1000000u);
    EXPECT_EQ(Parse_Bitrate("fast"), 0u);
}

}  // namespace
