#pragma once
// qorsim as a child process of a test, and a plain socketcand client for it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

// A running qorsim on a free loopback port, stopped by the destructor.
class Qorsim {
public:
    // config: INI text ("" for none). Extra arguments go to the command line.
    explicit Qorsim(const std::string& config = "", const std::vector<std::string>& extra = {});
    ~Qorsim();
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // "127.0.0.1:PORT", the value of QORSIM.
    std::string Address() const;
    const Temp_Dir& dir() const { return dir_; }
    // Ends qorsim cleanly (its nodes write their dumps); true when it ended.
    bool Stop();
    Child& child() { return child_; }

private:
    Temp_Dir dir_;
    Child child_;
    uint16_t port_ = 0;
};

// A TCP listener on a free loopback port that never accepts: a client's
// connection is completed by the kernel and left silent, and the port is
// taken for anyone else who would listen on it. Closed by the destructor.
class Silent_Listener {
public:
    Silent_Listener();
    ~Silent_Listener();
    Silent_Listener(const Silent_Listener&) = delete;
    Silent_Listener& operator=(const Silent_Listener&) = delete;
    bool ok() const { return port_ != 0; }
    // "127.0.0.1:PORT"
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits for a client's connection and takes it, leaving it silent until
    // the listener goes; false when none came within timeout_ms.
    bool Accept(int timeout_ms);

private:
    int fd_ = -1;
    int taken_ = -1;
    uint16_t port_ = 0;
};

struct Bus_Message {
    std::string id;    // as written: 3 or 8 hexadecimal digits
    double time = 0;   // seconds
    std::string data;  // hexadecimal, upper case
};

// A socketcand client in raw mode.
class Bus_Client {
public:
    static constexpr int kAnswerMs = 30000;
    // Connects, opens the bus and enters raw mode; bitrate 0 sends none.
    Bus_Client(uint16_t port, uint32_t bitrate = 0);
    // The same over qorsim's Unix-domain socket at unix_path (--unix).
    Bus_Client(const std::string& unix_path, uint32_t bitrate = 0);
    ~Bus_Client();
    bool ok() const { return ok_; }
    bool Send_Text(const std::string& text);
    // Ends the sending side: a Send_Text blocked in another thread (a
    // flood held back by qorsim) returns false at once.
    void Stop_Sending();
    // The next message that is not a frame (a command's answer). The
    // default bounds are for what must come: generous, so that a busy
    // machine does not fail the test; they cost nothing when it comes.
    bool Reply(std::string& body, int timeout_ms = kAnswerMs);
    // The next frame; false when none arrives within timeout_ms.
    bool Next_Frame(Bus_Message& frame, int timeout_ms = kAnswerMs);
    std::vector<Bus_Message> Frames_For(int ms);

private:
    void Join(uint32_t bitrate);
    bool Message(std::string& body, int timeout_ms);
    int fd_ = -1;
    bool ok_ = false;
    std::string in_;
    std::vector<Bus_Message> pending_frames_;
};
