#include "report/run_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "bootloader/flasher.h"
#include "bootloader/module_table.h"
#include "bootloader/program_image.h"
#include "can/baud_rates.h"
#include "can/can_layer.h"
#include "can/driver_families.h"
#include "cli/cmdline.h"
#include "common/build_info.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "report/json_writer.h"
#include "report/sha256.h"
#include "script/script_state.h"

namespace {

struct File_Entry {
    std::string path;
    int16_t mcu_type = 0;
    bool readable = false;
    uint64_t size = 0;
    std::string sha256;
    int32_t records = 0;
    int64_t data_bytes = 0;
    std::vector<std::string> part_numbers;
    std::vector<std::string> drawing_numbers;
};

struct Download_Entry {
    size_t file = 0;
    int32_t script_line = 0;
    std::string start_time;
    std::string end_time;
    bool ended = false;
    Result_Code code = 0;
    std::string text;
    Download_Tally tally;
};

struct Module_Entry {
    uint32_t serial = 0;
    Module_Row row;
    int16_t mcu_type = 0;
    std::vector<Download_Entry> downloads;
};

struct Report_State {
    bool active = false;
    std::string path;
    std::vector<std::string> args;
    std::string start_time;
    std::vector<Module_Entry> modules;
    std::vector<File_Entry> files;
    // The module whose download runs (index into modules), -1 none.
    int current = -1;
};

Report_State g_report;

int64_t Now_Ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Now_Text() { return Report_Utc_Text(Now_Ms()); }

std::string Mcu_Name(int16_t type) {
    switch (type) {
        case kMcuHcs08: return "HCS08";
        case kMcuHcs12: return "HCS12";
        case kMcuHcs08Dz128: return "HCS08DZ128";
        default: return "";
    }
}

Module_Entry& Module_For(uint32_t serial) {
    for (Module_Entry& m : g_report.modules)
        if (m.serial == serial) return m;
    g_report.modules.push_back(Module_Entry{serial, {}, 0, {}});
    return g_report.modules.back();
}

// The file as it is when its download starts: its bytes' size and SHA-256,
// the image read from it and its check section.
size_t File_For(const std::string& path, int16_t mcu_type) {
    for (size_t i = 0; i < g_report.files.size(); ++i)
        if (g_report.files[i].path == path && g_report.files[i].mcu_type == mcu_type) return i;
    File_Entry f;
    f.path = path;
    f.mcu_type = mcu_type;
    std::ifstream in(Utf8_Path(path), std::ios::binary);
    if (in) {
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.bad()) {
            f.readable = true;
            f.size = bytes.size();
            f.sha256 = Sha256_Hex(bytes);
        }
    }
    const S19_Reader_State& image = S19_Reader();
    f.records = Flasher().Tally.Records;
    for (int32_t i = 0; i < f.records; ++i) {
        const S19_Record& rec = image.S19_Image[static_cast<size_t>(i)];
        if (rec.size() < 3 || rec[0] != 'S' || rec[1] < '1' || rec[1] > '3') continue;
        f.data_bytes += std::max(0, static_cast<int>(rec[2]) - (rec[1] - '0' + 1) - 1);
    }
    f.part_numbers = S0_Sections().Allowed_Part_Numbers;
    f.drawing_numbers = S0_Sections().Allowed_Drawing_Numbers;
    g_report.files.push_back(std::move(f));
    return g_report.files.size() - 1;
}

void Write_String_List(Json_Writer& w, const std::vector<std::string>& items) {
    w.Begin_Array();
    for (const std::string& s : items) w.String(s);
    w.End_Array();
}

void Write_Interface(Json_Writer& w) {
    const CmdLineSettings& s = Settings();
    w.Begin_Object();
    w.Key("kind");
    w.Number(s.Interface);
    w.Key("name");
    w.String(CAN_Kind_Name(s.Interface));
    w.Key("channel");
    w.String(CAN_Channel_Text(s.Interface, s.Channel));
    w.Key("bit_rate");
    w.String(Baud_Name(s.BaudRate));
    const bool known = s.BootloaderID != -1;
    w.Key("bootloader_id");
    if (known) w.String(FormatBootloaderId(Hex_Upper(static_cast<uint32_t>(s.BootloaderID)), s.BootloaderIDExt, s.BootloaderIDNibble));
    else w.Null();
    w.Key("frame_type");
    if (known) w.String(s.BootloaderIDExt > 0 ? "29-bit" : "11-bit");
    else w.Null();
    w.End_Object();
}

void Write_File(Json_Writer& w, const File_Entry& f) {
    w.Begin_Object();
    w.Key("path");
    w.String(f.path);
    w.Key("size");
    if (f.readable) w.Number(static_cast<int64_t>(f.size));
    else w.Null();
    w.Key("sha256");
    if (f.readable) w.String(f.sha256);
    else w.Null();
    w.Key("mcu_type");
    w.String(Mcu_Name(f.mcu_type));
    w.Key("records");
    w.Number(f.records);
    w.Key("data_bytes");
    w.Number(f.data_bytes);
    w.Key("part_numbers");
    Write_String_List(w, f.part_numbers);
    w.Key("drawing_numbers");
    Write_String_List(w, f.drawing_numbers);
    w.End_Object();
}

void Write_Download(Json_Writer& w, const Download_Entry& d) {
    w.Begin_Object();
    w.Key("file");
    w.Number(static_cast<int64_t>(d.file));
    w.Key("script_line");
    if (d.script_line > 0) w.Number(d.script_line);
    else w.Null();
    w.Key("start_time");
    w.String(d.start_time);
    w.Key("end_time");
    if (d.ended) w.String(d.end_time);
    else w.Null();
    w.Key("result");
    if (d.ended) {
        w.Begin_Object();
        w.Key("code");
        w.Number(d.code);
        w.Key("text");
        w.String(d.text);
        w.End_Object();
    } else {
        w.Null();
    }
    w.Key("interrupted");
    w.Bool(d.code == kResultUserAbort);
    w.Key("erase_sent");
    w.Bool(d.tally.Erase_Sent);
    w.Key("records");
    w.Number(d.tally.Records);
    w.Key("records_sent");
    w.Number(d.tally.Records_Sent);
    w.Key("records_acknowledged");
    w.Number(d.tally.Records_Acknowledged);
    w.Key("module_error");
    if (d.tally.Error_Line.empty()) {
        w.Null();
    } else {
        w.Begin_Object();
        w.Key("kind");
        w.Number(d.tally.Error_Kind);
        w.Key("code");
        w.Number(d.tally.Error_Code);
        w.Key("text");
        w.String(d.tally.Error_Line);
        w.End_Object();
    }
    w.End_Object();
}

void Write_Module(Json_Writer& w, const Module_Entry& m) {
    const Module_Row& row = m.row;
    w.Begin_Object();
    w.Key("serial");
    w.Number(m.serial);
    w.Key("designation");
    w.String(Trim_Spaces(row.Designation));
    w.Key("name");
    w.String(Trim_Spaces(row.Name));
    w.Key("mcu_byte");
    w.Number(row.Mcu_Byte);
    w.Key("mcu_type");
    if (m.mcu_type != 0) w.String(Mcu_Name(m.mcu_type));
    else w.Null();
    w.Key("status");
    w.Number(row.Answer[4]);
    w.Key("status_text");
    w.String(Module_Status_Text(row.Answer[4]));
    w.Key("n_value");
    w.Number(row.Answer[5]);
    w.Key("bootloader_version");
    w.Number(row.Answer[6]);
    w.Key("texts_read");
    w.Bool(row.Texts_Read);
    w.Key("downloads");
    w.Begin_Array();
    for (const Download_Entry& d : m.downloads) Write_Download(w, d);
    w.End_Array();
    w.End_Object();
}

std::string Line_Result(int16_t outcome) {
    switch (outcome) {
        case kLineDone: return "ok";
        case kLineFailed: return "failed";
        default: return "not finished";
    }
}

void Write_Script(Json_Writer& w) {
    const Script_State& s = Scripts();
    w.Begin_Object();
    w.Key("file");
    w.String(Settings().ScriptFile);
    w.Key("lines");
    w.Begin_Array();
    for (size_t i = 0; i < s.Lines_Run.size(); ++i) {
        const Script_Line_Run& run = s.Lines_Run[i];
        const size_t to = run.Outcome == kLineRunning ? s.Script_Log_Text.size() : run.Log_To;
        std::string log = s.Script_Log_Text.substr(std::min(run.Log_From, s.Script_Log_Text.size()),
                                                   to > run.Log_From ? to - run.Log_From : 0);
        // The echo of the line itself comes first; the rest is what it said.
        const size_t echo_end = log.find("\r\n");
        log = echo_end == std::string::npos ? std::string() : log.substr(echo_end + 2);
        const bool known = run.Index >= 0 && static_cast<size_t>(run.Index) < s.Table.size();
        w.Begin_Object();
        w.Key("line");
        w.Number(run.Index + 1);
        w.Key("command");
        w.String(known ? s.Table[static_cast<size_t>(run.Index)].Text : "");
        w.Key("result");
        w.String(Line_Result(run.Outcome));
        w.Key("log");
        w.String(log);
        w.End_Object();
    }
    w.End_Array();
    w.End_Object();
}

bool Write_Document(const std::string& text, std::string& reason) {
    return Platform_Write_File_Atomic(g_report.path, text, reason);
}

}  // namespace

std::string Report_Utc_Text(int64_t epoch_ms) {
    // Days to a civil date (H. Hinnant's algorithm), so that no system
    // calendar call is needed.
    int64_t days = epoch_ms / 86400000;
    int64_t ms = epoch_ms % 86400000;
    if (ms < 0) {
        ms += 86400000;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return buf;
}

bool Report_Start(const std::string& path, const std::vector<std::string>& args, std::string& reason) {
    Report_Reset();
    g_report.path = path;
    g_report.args = args;
    g_report.start_time = Now_Text();
    if (!Write_Document(Report_Document(false, 0, "", ""), reason)) {
        Report_Reset();
        return false;
    }
    g_report.active = true;
    return true;
}

bool Report_Active() { return g_report.active; }

void Report_Scan_Ended() {
    if (!g_report.active) return;
    const Flasher_State& f = Flasher();
    for (int16_t i = 0; i < f.ModuleCount && i < kModuleRows; ++i)
        Module_For(Module_Serial(i)).row = f.Module_Table[static_cast<size_t>(i)];
}

void Report_Download_Started(int16_t row, const std::string& path, int32_t script_line) {
    if (!g_report.active || row < 0 || row >= kModuleRows) return;
    const uint32_t serial = Module_Serial(row);
    Module_Entry* m = nullptr;
    for (size_t i = 0; i < g_report.modules.size(); ++i) {
        if (g_report.modules[i].serial == serial) {
            m = &g_report.modules[i];
            g_report.current = static_cast<int>(i);
        }
    }
    if (m == nullptr) {
        // A row the SCAN entered after its count was published.
        m = &Module_For(serial);
        m->row = Flasher().Module_Table[static_cast<size_t>(row)];
        g_report.current = static_cast<int>(g_report.modules.size() - 1);
    }
    m->mcu_type = Flasher().Mcu_Type;
    Download_Entry d;
    d.file = File_For(path, Flasher().Mcu_Type);
    d.script_line = script_line;
    d.start_time = Now_Text();
    d.tally = Flasher().Tally;
    m->downloads.push_back(std::move(d));
}

void Report_Download_Ended(Result_Code code, const std::string& text) {
    if (!g_report.active || g_report.current < 0) return;
    Download_Entry& d = g_report.modules[static_cast<size_t>(g_report.current)].downloads.back();
    d.end_time = Now_Text();
    d.ended = true;
    d.code = code;
    d.text = text;
    d.tally = Flasher().Tally;
    g_report.current = -1;
}

std::string Report_Document(bool finished, Result_Code exit_code, const std::string& exit_text,
                            const std::string& exit_text_en) {
    const CmdLineSettings& s = Settings();
    Json_Writer w;
    w.Begin_Object();
    w.Key("format");
    w.Number(kReportFormat);
    w.Key("finished");
    w.Bool(finished);
    w.Key("program");
    w.Begin_Object();
    w.Key("name");
    w.String("qorflash");
    w.Key("title");
    w.String(kProgramTitle);
    w.Key("version");
    w.String(QOR_VERSION_TEXT);
    w.Key("platform");
#ifdef _WIN32
    w.String("windows");
#else
    w.String("linux");
#endif
    w.End_Object();
    w.Key("arguments");
    Write_String_List(w, g_report.args);
    w.Key("command_line");
    w.String(Messages().raw_arguments);
    w.Key("language");
    w.String(Messages().LngId == 2 ? "en" : "de");
    w.Key("run_kind");
    w.String(s.CheckMcu != 0 ? "check" : s.ScriptFile.empty() ? "download" : "script");
    w.Key("start_time");
    w.String(g_report.start_time);
    w.Key("end_time");
    if (finished) w.String(Now_Text());
    else w.Null();
    w.Key("exit_code");
    if (finished) w.Number(exit_code);
    else w.Null();
    w.Key("exit_text");
    if (finished) w.String(exit_text);
    else w.Null();
    w.Key("exit_text_en");
    if (finished) w.String(exit_text_en);
    else w.Null();
    w.Key("interface");
    Write_Interface(w);
    w.Key("files");
    w.Begin_Array();
    for (const File_Entry& f : g_report.files) Write_File(w, f);
    w.End_Array();
    w.Key("modules");
    w.Begin_Array();
    for (const Module_Entry& m : g_report.modules) Write_Module(w, m);
    w.End_Array();
    w.Key("script");
    if (!s.ScriptFile.empty() && s.CheckMcu == 0) Write_Script(w);
    else w.Null();
    w.End_Object();
    return w.Text();
}

bool Report_Finish(Result_Code exit_code, const std::string& exit_text, const std::string& exit_text_en,
                   std::string& reason) {
    if (!g_report.active) return true;
    // A download the run left without an end (an exception, a stop in the
    // middle of a script's download) ends with the run.
    if (g_report.current >= 0) Report_Download_Ended(exit_code, exit_text);
    const bool written = Write_Document(Report_Document(true, exit_code, exit_text, exit_text_en), reason);
    g_report.active = false;
    return written;
}

void Report_Reset() { g_report = Report_State{}; }
