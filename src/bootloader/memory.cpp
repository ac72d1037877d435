#include "bootloader/memory.h"

#include <algorithm>

#include "bootloader/exchange.h"
#include "bootloader/identifiers.h"
#include "bootloader/mcu_types.h"
#include "bootloader/protocol_codes.h"
#include "common/text.h"
#include "messages/messages.h"

namespace {

const CAN_Frame& Access_Template(int16_t area) {
    const Bootloader_Ids_State& ids = Ids();
    switch (area) {
        case kAreaSettings: return ids.Req_Access_Settings;
        case kArea2: return ids.Req_Access_Area2;
        case kArea3: return ids.Req_Access_Area3;
        default: return ids.Req_Access_Standard;
    }
}

Exchange_Accept Accept_On(uint32_t id) {
    Exchange_Accept a;
    a.id = id;
    a.msg_type = Ids().Bootloader_Msg_Type;
    return a;
}

// An answer on Id_Answer to the request whose second byte is sub: positive
// (21h) or refused (2Fh), then sub. Answers to other requests (a second
// answer of a module that answers twice, a late one) are not this one's.
bool Answers_Sub(const CAN_Frame& f, uint8_t sub) {
    return f.LEN >= 2 && (f.DATA[0] == kAnswerPositive || f.DATA[0] == kAnswerRefused) && f.DATA[1] == sub;
}

Exchange_Accept Accept_Answer_To(uint8_t sub, uint8_t min_len = 2) {
    Exchange_Accept a = Accept_On(Ids().Id_Answer);
    a.fits = [sub, min_len](const CAN_Frame& f) { return f.LEN >= min_len && Answers_Sub(f, sub); };
    return a;
}

std::string Timeout_Text(int16_t message, const CAN_Frame& request) {
    CAN_Frame copy = request;
    return GetLngText(message) + Trace_Text(copy) + ")";
}

// The read loop both read operations share. on_bytes receives each answer
// of the right length; a refusal on Id_Answer ends with 5 when listened for.
template <typename On_Bytes>
int16_t Read_Loop(int32_t start, int32_t count, int16_t retries, bool listen_for_refusal,
                  int16_t timeout_message, std::string& error_text, On_Bytes on_bytes) {
    const Bootloader_Ids_State& ids = Ids();
    for (int32_t i = 1; i <= count; i += 8) {
        const int32_t address = start + i - 1;
        const int32_t n = std::min<int32_t>(8, count - i + 1);
        CAN_Frame request = ids.Req_Read_Memory;
        request.DATA[2] = static_cast<uint8_t>((address >> 8) & 0xFF);
        request.DATA[3] = static_cast<uint8_t>(address & 0xFF);
        request.DATA[4] = static_cast<uint8_t>(n);
        Exchange_Accept accept = Accept_On(ids.Id_Read_Data);
        accept.other_id = ids.Id_Answer;
        accept.use_other_id = listen_for_refusal;
        // On Id_Answer only the module's answer to a read is a refusal of it.
        const uint32_t read_data_id = ids.Id_Read_Data;
        accept.fits = [read_data_id](const CAN_Frame& f) {
            return f.ID == read_data_id || Answers_Sub(f, kSubReadMemory);
        };
        CAN_Frame answer{};
        if (Blocking_Exchange(request, retries, accept, answer, false) != kExchangeAnswered) {
            error_text = Timeout_Text(timeout_message, request);
            return 1;
        }
        if (answer.ID == ids.Id_Read_Data) {
            if (answer.LEN == n) on_bytes(i - 1, answer);
            continue;
        }
        error_text = GetLngText(332) + ": " + Trace_Text(answer);
        return 5;
    }
    return 0;
}

// Access, data frames, end request: the write sequence both writes share.
// data_ack inspects each data acknowledgement and returns 0 or an error.
template <typename Data_Ack>
int16_t Write_Loop(int32_t start, const std::vector<uint8_t>& bytes, int32_t count, int16_t area,
                   int16_t retries, const int16_t messages[3], std::string& error_text,
                   Data_Ack data_ack) {
    const Bootloader_Ids_State& ids = Ids();
    CAN_Frame answer{};
    const CAN_Frame& access = Access_Template(area);
    if (Blocking_Exchange(access, retries, Accept_Answer_To(access.DATA[1]), answer, false) !=
        kExchangeAnswered) {
        error_text = Timeout_Text(messages[0], access);
        return 1;
    }
    int16_t result = 0;
    for (int32_t i = 1; i <= count; i += 6) {
        const int32_t address = start + i - 1;
        const int32_t n = std::min<int32_t>(6, count - i + 1);
        CAN_Frame data = ids.Data_Write;
        std::fill(std::begin(data.DATA), std::end(data.DATA), 0);
        data.DATA[0] = static_cast<uint8_t>((address >> 8) & 0xFF);
        data.DATA[1] = static_cast<uint8_t>(address & 0xFF);
        for (int32_t k = 0; k < n; ++k)
            data.DATA[2 + k] = static_cast<size_t>(i - 1 + k) < bytes.size() ? bytes[i - 1 + k] : 0;
        data.LEN = static_cast<uint8_t>(2 + n);
        // Byte 4 carries the module's error code, so an acknowledgement has
        // five bytes at least.
        if (Blocking_Exchange(data, retries, Accept_Answer_To(kSubWriteData, 5), answer, false) !=
            kExchangeAnswered) {
            error_text = Timeout_Text(messages[1], data);
            return 1;
        }
        result = data_ack(answer, error_text);
        if (result != 0) break;
    }
    const CAN_Frame& end = ids.Req_Write_End;
    if (Blocking_Exchange(end, retries, Accept_Answer_To(kSubWriteEnd), answer, false) != kExchangeAnswered) {
        error_text = Timeout_Text(messages[2], end);
        return 1;
    }
    return result;
}

// A write acknowledgement whose data byte 2 is 1 refuses the data: byte 4
// says why.
int16_t Check_Write_Ack(const CAN_Frame& ack, std::string& error_text) {
    if (ack.DATA[2] != 1) return 0;
    error_text = Module_Error_Text(ack.DATA[4]);
    return 5;
}

}  // namespace

int16_t read_HCS08_EEPromdaten_Bytefeld(int32_t start, std::vector<uint8_t>& bytes, int32_t count,
                                        int16_t retries, int16_t quiet, std::string& error_text) {
    (void)quiet;
    if (count > 0 && bytes.size() < static_cast<size_t>(count)) bytes.resize(static_cast<size_t>(count));
    return Read_Loop(start, count, retries, true, 475, error_text,
                     [&](int32_t pos, const CAN_Frame& f) {
                         for (int k = 0; k < f.LEN; ++k) bytes[static_cast<size_t>(pos + k)] = f.DATA[k];
                     });
}

int16_t read_HCS08_EEPromdaten(int32_t start, std::string& text, int32_t count, int16_t retries,
                               int16_t quiet, std::string& error_text) {
    (void)quiet;
    // One byte per character while reading; converted to UTF-8 at the end.
    std::string raw(static_cast<size_t>(std::max<int32_t>(count, 0)), ' ');
    int16_t r = Read_Loop(start, count, retries, false, 476, error_text,
                          [&](int32_t pos, const CAN_Frame& f) {
                              for (int k = 0; k < f.LEN; ++k) {
                                  uint8_t b = f.DATA[k];
                                  raw[static_cast<size_t>(pos + k)] =
                                      (b == 0x00 || b == 0xFF) ? ' ' : static_cast<char>(b);
                              }
                          });
    text = Latin1_To_Utf8(raw);
    return r;
}

int16_t save_HCS08_EEPromdaten_Bytefeld(int32_t start, const std::vector<uint8_t>& bytes,
                                        int16_t count, int16_t area, int16_t retries,
                                        int16_t quiet, std::string& error_text) {
    (void)quiet;
    static const int16_t kMessages[3] = {491, 492, 493};
    return Write_Loop(start, bytes, count, area, retries, kMessages, error_text, Check_Write_Ack);
}

int16_t save_HCS08_EEPromdaten(int32_t start, const std::string& text, int32_t count,
                               int16_t area, int16_t retries, int16_t quiet,
                               std::string& error_text) {
    (void)quiet;
    static const int16_t kMessages[3] = {477, 478, 479};
    const std::string raw = Utf8_To_Latin1(text);
    const std::vector<uint8_t> bytes(raw.begin(), raw.end());
    // Checked as the byte writes are: a module that refuses the text has not
    // stored it.
    return Write_Loop(start, bytes, count, area, retries, kMessages, error_text, Check_Write_Ack);
}

int Typed_Size(const std::string& type_name) {
    const std::string t = To_Upper(type_name);
    if (t == "INTEGER") return 2;
    if (t == "LONG") return 4;
    if (t == "CHAR" || t == "BYTE") return 1;
    return 0;
}

int16_t Unsigned_To_Integer(int64_t v) {
    return static_cast<int16_t>(v <= 32767 ? v : v - 65536);
}

uint32_t Unsigned_Shift_Right(int64_t v, int s) {
    if (s < 0 || s > 31) return 0;
    return static_cast<uint32_t>(static_cast<uint32_t>(v) >> s);
}

namespace {

int16_t Read_Unsigned(int32_t address, int64_t& value, const std::string& type_name,
                      int16_t retries, std::string& error_text, int16_t little_endian) {
    const int size = Typed_Size(type_name);
    value = 0;
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    int16_t r = read_HCS08_EEPromdaten_Bytefeld(address, bytes, size, retries, 0, error_text);
    for (int i = 0; i < size; ++i) {
        const int shift = little_endian ? 8 * i : 8 * (size - 1 - i);
        value += static_cast<int64_t>(bytes[static_cast<size_t>(i)]) << shift;
    }
    return r;
}

}  // namespace

int16_t Read_Typed_Value(int32_t address, int16_t& value, const std::string& type_name,
                         int16_t retries, int16_t quiet, std::string& error_text,
                         int16_t little_endian) {
    (void)quiet;
    int64_t v = 0;
    int16_t r = Read_Unsigned(address, v, type_name, retries, error_text, little_endian);
    value = Unsigned_To_Integer(v & 0xFFFF);
    return r;
}

int16_t Read_Typed_Value(int32_t address, int32_t& value, const std::string& type_name,
                         int16_t retries, int16_t quiet, std::string& error_text,
                         int16_t little_endian) {
    (void)quiet;
    int64_t v = 0;
    int16_t r = Read_Unsigned(address, v, type_name, retries, error_text, little_endian);
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return r;
}

int16_t Write_Typed_Value(int32_t address, int64_t value, const std::string& type_name,
                          int16_t area, int16_t retries, int16_t quiet, std::string& error_text,
                          int16_t little_endian) {
    const int size = Typed_Size(type_name);
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        const int shift = little_endian ? 8 * i : 8 * (size - 1 - i);
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(Unsigned_Shift_Right(value, shift) & 0xFF);
    }
    return save_HCS08_EEPromdaten_Bytefeld(address, bytes, static_cast<int16_t>(size), area, retries,
                                           quiet, error_text);
}
