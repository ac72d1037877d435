#pragma once
// Traces in candump's log format in tests: the frames of a trace against
// those of qorsim's own log of the bus, and python-can reading a trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

inline std::vector<std::string> Log_Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The time of a candump log line, "(seconds.micros) ...", in microseconds.
inline long long Log_Line_Time_Us(const std::string& line) {
    return std::stoll(line.substr(1, line.find('.') - 1)) * 1000000 + std::stoll(line.substr(line.find('.') + 1, 6));
}

struct Trace_Frame {
    std::string frame;  // ID#DATA
    char direction;     // 'R', 'T'; 0 in qorsim's log
};

// The frames of a candump log; a line that is not one fails the test.
inline std::vector<Trace_Frame> Frames_Of(const std::string& log) {
    static const std::regex kLine(
        R"(\(\d+\.\d{6}\) [a-z0-9-]+ ((?:[0-9A-F]{3}|[0-9A-F]{8})#(?:[0-9A-F]{2}){0,8})(?: ([RT]))?)");
    std::vector<Trace_Frame> frames;
    for (const std::string& line : Log_Lines(log)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
        if (m.empty()) continue;
        frames.push_back({m[1].str(), m[2].matched ? m[2].str()[0] : '\0'});
    }
    return frames;
}

// The trace holds exactly the frames of the bus, in the bus's order, each
// marked sent when its identifier is one the program sends.
inline ::testing::AssertionResult Trace_Matches_Bus(const std::string& trace, const std::string& bus,
                                             const std::vector<std::string>& sent_ids) {
    const std::vector<Trace_Frame> t = Frames_Of(trace), b = Frames_Of(bus);
    if (b.empty()) return ::testing::AssertionFailure() << "the bus log is empty";
    if (t.size() != b.size())
        return ::testing::AssertionFailure() << t.size() << " traced, " << b.size() << " on the bus\n"
                                             << trace << "\n---\n" << bus;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].frame != b[i].frame)
            return ::testing::AssertionFailure() << "frame " << i << ": traced " << t[i].frame
                                                 << ", on the bus " << b[i].frame;
        const std::string id = t[i].frame.substr(0, t[i].frame.find('#'));
        const bool sent = std::find(sent_ids.begin(), sent_ids.end(), id) != sent_ids.end();
        if (t[i].direction != (sent ? 'T' : 'R'))
            return ::testing::AssertionFailure() << "frame " << i << " " << t[i].frame << " marked "
                                                 << t[i].direction;
    }
    return ::testing::AssertionSuccess();
}

// python-can's reader of candump logs (Debian's python3-can) reads the
// whole file; -1 when python-can is not installed.
inline int Python_Can_Count(const std::string& path) {
    Process_Options o;
    o.args = {"-c", "import sys\ntry:\n import can\nexcept ImportError:\n sys.exit(77)\n"
                    "print(sum(1 for _ in can.LogReader(sys.argv[1])))",
              path};
    Process_Result r = Run_Process("/usr/bin/python3", o);
    if (r.exit_code == 77) return -1;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r.exit_code == 0 ? std::stoi(r.out) : -2;
}

inline const std::vector<std::string> kProgramIds = {"1FFFFFF1", "1FFFFFF3", "1FFFFFF5", "1FFFFFF6", "1FFFFFF7"};
